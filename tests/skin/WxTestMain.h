#pragma once

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

// The main of a test program that needs a display: it runs itself again under xvfb-run (on a
// display of its own) unless it already is, then starts the toolkit and runs every test. Listing
// the tests needs no display.
inline int RunWxTestsOnOwnDisplay(int argc, char** argv)
{
    std::vector<char*> command = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    command.insert(command.end(), argv, argv + argc);
    command.push_back(nullptr);
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (std::getenv("MIXORA_TEST_DISPLAY") == nullptr) {
        setenv("MIXORA_TEST_DISPLAY", "1", 1);
        execvp(command[0], command.data());
        std::perror("xvfb-run");
        return 1;
    }
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv))
        return 1;
    wxTheApp->CallOnInit();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
