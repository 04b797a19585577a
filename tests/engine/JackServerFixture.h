#pragma once

// A JACK server of a test's own: jackd with the dummy driver under a unique name, started as a
// child process, stopped by its pid. Tests and benches that need JACK (audio or MIDI) use it;
// nothing here depends on the test framework.
//
//   JackTestServer server({.sampleRate = 48000});
//   ASSERT_TRUE(server.Start()) << server.Log();
//   ... connect to server.Name() ...

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "WaitUntil.h"

extern char** environ;

// An open JACK client that never starts a server; closed at the end of its scope.
class JackTestClient {
public:
    JackTestClient(const std::string& name, const std::string& server)
    {
        const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
        client_ = jack_client_open(name.c_str(), options, nullptr, server.c_str());
    }
    ~JackTestClient()
    {
        if (client_ != nullptr)
            jack_client_close(client_);
    }
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    [[nodiscard]] jack_client_t* get() const { return client_; }
    explicit operator bool() const { return client_ != nullptr; }

private:
    jack_client_t* client_ = nullptr;
};

struct JackTestServerOptions {
    int sampleRate = 44100;
    int period = 256;
    int captureChannels = 2;
    int playbackChannels = 2;
    std::vector<std::string> extraDriverArguments; // appended after "-d dummy ..."
};

class JackTestServer {
public:
    using Options = JackTestServerOptions;

    explicit JackTestServer(Options options = {})
        : options_(std::move(options))
        , name_(UniqueName())
    { }
    ~JackTestServer() { Stop(); }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    // Starts jackd and waits until a client can connect. False when it exited or did not answer
    // in time (the server is stopped then; Log() tells why).
    bool Start()
    {
        Stop();
        // Servers that start at the same moment (tests run in parallel) race on JACK's shared
        // registry and may come up unusable: one start at a time, machine-wide.
        const StartLock lock;
        if (!lock.Held() || !Spawn())
            return false;
        const bool ready = WaitUntil([this] { return Exited() || SocketExists(); }) && !Exited()
            && WaitUntil([this] { return Exited() || ClientConnects(); }) && !Exited();
        if (!ready)
            Stop();
        return ready;
    }

    // Stops the server (SIGTERM, SIGKILL when it does not go within ten seconds) and waits for it.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!WaitUntil([this] { return Exited(); }, std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            WaitUntil([this] { return Exited(); }, std::chrono::seconds(10));
        }
        pid_ = -1;
        RemoveLeftovers();
        std::error_code ignored;
        std::filesystem::remove(LogPath(), ignored);
    }

    [[nodiscard]] const std::string& Name() const { return name_; }
    [[nodiscard]] pid_t Pid() const { return pid_; }
    [[nodiscard]] int SampleRate() const { return options_.sampleRate; }
    [[nodiscard]] int Period() const { return options_.period; }

    // What jackd wrote so far.
    [[nodiscard]] std::string Log() const
    {
        std::ifstream in(LogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A server name no other process uses: "mixora-test-<pid>-<n>".
    static std::string UniqueName()
    {
        static std::atomic<int> counter{0};
        return "mixora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    }

    // The socket a running server of that name has.
    static std::filesystem::path SocketPath(const std::string& server)
    {
        return std::filesystem::path("/dev/shm")
            / ("jack_" + server + "_" + std::to_string(::getuid()) + "_0");
    }

private:
    // An exclusive lock on a file in the temporary folder, for as long as the object lives.
    class StartLock {
    public:
        StartLock()
        {
            const std::string path
                = (std::filesystem::temp_directory_path() / "mixora-jackd-start.lock").string();
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            held_ = fd_ >= 0
                && WaitUntil(
                    [this] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }, std::chrono::seconds(120));
            if (!held_)
                std::fprintf(stderr, "cannot take the JACK server start lock %s\n", path.c_str());
        }
        ~StartLock()
        {
            if (fd_ >= 0)
                ::close(fd_); // releases the lock
        }
        StartLock(const StartLock&) = delete;
        StartLock& operator=(const StartLock&) = delete;
        [[nodiscard]] bool Held() const { return held_; }

    private:
        int fd_ = -1;
        bool held_ = false;
    };

    bool Spawn()
    {
        std::vector<std::string> arguments = {"jackd", "-n", name_, "-d", "dummy", "-r",
            std::to_string(options_.sampleRate), "-p", std::to_string(options_.period), "-C",
            std::to_string(options_.captureChannels), "-P", std::to_string(options_.playbackChannels)};
        arguments.insert(
            arguments.end(), options_.extraDriverArguments.begin(), options_.extraDriverArguments.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::vector<std::string> environment = {"JACK_NO_AUDIO_RESERVATION=1"};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("JACK_NO_AUDIO_RESERVATION=", 0) != 0)
                environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = LogPath();
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int error = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            pid_ = -1;
            std::fprintf(stderr, "cannot start jackd: %s\n", std::generic_category().message(error).c_str());
            return false;
        }
        return true;
    }

    bool Exited()
    {
        if (pid_ <= 0)
            return true;
        int status = 0;
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_ || (result < 0 && errno == ECHILD)) {
            pid_ = -1;
            return true;
        }
        return false;
    }

    [[nodiscard]] bool SocketExists() const
    {
        std::error_code ignored;
        return std::filesystem::exists(SocketPath(name_), ignored);
    }

    [[nodiscard]] bool ClientConnects() const
    {
        const JackTestClient probe("mixora-wait", name_);
        return static_cast<bool>(probe);
    }

    // A killed server leaves its socket and semaphores behind, and a server stopped while clients
    // were still connected leaves their semaphores: all named after this server alone. The shared
    // registry stays.
    void RemoveLeftovers() const
    {
        std::error_code ignored;
        std::filesystem::remove(SocketPath(name_), ignored);
        const std::string semaphores = "jack_sem." + std::to_string(::getuid()) + "_" + name_ + "_";
        for (std::filesystem::directory_iterator entry("/dev/shm", ignored), end; !ignored && entry != end;
             entry.increment(ignored)) {
            if (entry->path().filename().string().rfind(semaphores, 0) == 0)
                std::filesystem::remove(entry->path(), ignored);
        }
    }

    [[nodiscard]] std::string LogPath() const
    {
        return (std::filesystem::temp_directory_path() / (name_ + ".log")).string();
    }

    Options options_;
    std::string name_;
    pid_t pid_ = -1;
};
