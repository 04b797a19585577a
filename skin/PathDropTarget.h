#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/dnd.h>

// What a control does with dropped files: each path goes to the handler with the control's user
// value; without a handler a drop is accepted and ignored.
class FileDropHandler {
public:
    using Handler = std::function<void(const std::string& path, int userValue)>;

    void Set(Handler handler, int userValue)
    {
        handler_ = std::move(handler);
        userValue_ = userValue;
    }
    void Drop(const std::vector<std::string>& paths) const
    {
        if (!handler_)
            return;
        for (const std::string& path : paths)
            handler_(path, userValue_);
    }

private:
    Handler handler_;
    int userValue_ = 0;
};

// Files dropped on a control: file managers offer them as text/uri-list, the toolkit turns them
// into paths, and this hands them on as UTF-8 strings.
class PathDropTarget : public wxFileDropTarget {
public:
    using Handler = std::function<void(const std::vector<std::string>& paths)>;

    explicit PathDropTarget(Handler handler)
        : handler_(std::move(handler))
    { }
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override
    {
        std::vector<std::string> paths;
        for (const wxString& file : files)
            paths.push_back(file.utf8_string());
        if (handler_)
            handler_(paths);
        return true;
    }

private:
    Handler handler_;
};
