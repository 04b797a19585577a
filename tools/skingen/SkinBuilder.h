#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <cairo.h>

#include "tools/skingen/Layout.h"
#include "tools/skingen/Painter.h"

namespace skingen {

// Turns a layout into the skin file and the skin bitmap. The bitmap's top-left corner, the
// window's size, is the whole window at rest; the pictures of every other state (buttons
// under the pointer, pressed and switched on, fader handles, knob strips, browser icons) are
// packed into rows below it, and the skin file points at them.
class SkinBuilder {
public:
    explicit SkinBuilder(const Layout& layout)
        : layout_(layout)
    { }

    // Lays out every line; false with error "line N: why" on an unknown action, a control kind
    // that does not fit its action, a repeated action or a bad option.
    [[nodiscard]] bool Build(std::string& error);

    [[nodiscard]] std::string SkinXml() const;
    // Draws the bitmap: 0xXXRRGGBB pixels, top row first. A preview also shows the sample
    // texts of the layout in the text controls and pads, as the program would fill them; it is
    // for looking at only, never for the skin.
    [[nodiscard]] std::vector<uint32_t> Render(bool preview = false) const;
    [[nodiscard]] int BitmapWidth() const { return layout_.width; }
    [[nodiscard]] int BitmapHeight() const { return atlasBottom_; }

private:
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    using Draw = std::function<void(cairo_t*)>;

    bool AddLine(const LayoutLine& line, std::string& why);
    bool AddDrawing(const LayoutLine& line, std::string& why);
    bool AddButton(const LayoutLine& line, Rect r, Attributes& a, std::string& why);
    bool AddFader(const LayoutLine& line, Rect r, Attributes& a, std::string& why);
    bool AddKnob(const LayoutLine& line, Rect r, Attributes& a, std::string& why);
    bool AddText(const LayoutLine& line, Rect r, Attributes& a, std::string& why);
    void AddMeter(Rect r, Attributes& a);
    void AddWave(Rect r, Attributes& a);
    void AddEntry(Rect r, Attributes& a);
    bool AddView(const LayoutLine& line, Rect r, Attributes& a, std::string& why);
    bool AddTemplate(const LayoutLine& line, std::string& why);

    // A place for a picture in the rows below the window.
    Rect Allocate(int w, int h);
    // The place of a picture drawn by draw, shared by every picture with the same key.
    Rect Picture(const std::string& key, int w, int h, std::function<void(cairo_t*, Rect)> draw);
    // A knob strip: starts at the left edge and takes at most two rows of pictures, the most
    // the control's wrap-around reaches. Strips of the same size and look are shared.
    bool AllocateStrip(int size, KnobArc arc, Rect& start, std::string& why);
    void Element(Attributes attributes) { elements_.push_back(std::move(attributes)); }

    const Layout& layout_;
    std::vector<Attributes> elements_;
    std::vector<Draw> windowDraws_;
    std::vector<Draw> atlasDraws_;
    std::vector<Draw> previewDraws_;
    std::map<std::string, Rect> pictures_;
    std::map<std::string, int> usedActions_;
    std::map<std::pair<int, int>, Rect> strips_;
    Rect tab_{-1, -1, 0, 0};
    int shelfX_ = 0;
    int shelfY_ = 0;
    int shelfHeight_ = 0;
    int atlasBottom_ = 0;
};

inline constexpr int kKnobPositions = 48; // strip pictures over a full turn: 7.5 degrees each
inline constexpr int kKnobRotation = 270; // sweep from minimum to maximum, centred on straight up

} // namespace skingen
