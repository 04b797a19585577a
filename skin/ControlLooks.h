#pragma once

#include <optional>
#include <variant>

#include "skin/SkinAttributes.h"
#include "skin/SkinElements.h"
#include "skin/SkinFile.h"

namespace skin {

// What each control kind reads from its skin element, as plain data: the toolkit controls copy
// these fields and never parse attributes themselves. Every integer here is bounded so that a
// control's arithmetic on it (a picture position plus a few sizes, a knob strip's offsets) cannot
// overflow:
// - sizes lie in kMinSkinSide..kMaxSkinSide;
// - control positions (in the parent's client area) lie in -kMaxSkinSide..kMaxSkinSide;
// - picture positions (top-left corners in the skin bitmap) lie in
//   -kMaxPicturePosition..kMaxPicturePosition and may still lie partly or wholly outside the
//   bitmap, negative ones included: a control copies a picture only through ClipPicture, which
//   never reads outside the bitmap.
constexpr int kMaxPicturePosition = 1 << 20;
// A knob strip holds at most this many pictures, and turns in at most this many steps per picture.
constexpr int kMaxStripPictures = 4096;
constexpr int kMaxAliasing = 4096;

// A picture's top-left corner in the skin bitmap.
struct PicturePosition {
    int x = -1, y = -1;

    friend bool operator==(const PicturePosition&, const PicturePosition&) = default;
};

// `posx`, `posy`, `width`, `height`, read first for every kind.
struct ControlBounds {
    int x = 0, y = 0;
    int width = kMinSkinSide, height = kMinSkinSide;
    // False when the skin's width or height lay outside kMinSkinSide..kMaxSkinSide (absent
    // included): the size above is then bounded and the control draws nothing. Each action's
    // first bad size is reported once on standard error.
    bool drawable = false;
};
[[nodiscard]] ControlBounds ReadBounds(const AttributeList& attributes);

struct ButtonLook {
    ControlBounds bounds;
    bool isSwitch = false;
    // Pictures of the button's size: up ← pos, over ← up, down ← over, sel ← pos,
    // overSel ← sel, downSel ← overSel (each coordinate separately, where the skin gives none).
    PicturePosition up, over, down, sel, overSel, downSel;
    bool showLabel = false;
    Colour fontColour, fontColourPressed, fontColourSwitched;
    FontSpec font; // "small", index 3 by default
};
[[nodiscard]] ButtonLook ReadButtonLook(const AttributeList& attributes);

// A linear fader, or a round knob when `size` is above 0 (the knob is `size` by `size` whatever
// `width` and `height` say).
struct SliderLook {
    ControlBounds bounds;
    bool isKnob = false;
    bool horizontal = false; // a linear slider whose height is less than its width
    PicturePosition up, over; // background, whole control; over ← up
    int cursorWidth = 0, cursorHeight = 0; // handle of a linear slider; 0 when the skin gives none
    PicturePosition cursorUp, cursorOver; // cursorOver ← cursorUp
    int cursorAlpha = 255; // 10..255: 255 when absent or below 10
    int rotation = 270; // knob sweep in degrees: 270..3600, values below 270 become 270
    bool continuous = false;
    bool useLine = false;
    // Read for knobs only:
    int radius = 0; // 0..kMaxSkinSide
    int cursorSize = 0; // 0..kMaxSkinSide
    Colour cursorColour, focusedCursorColour;
    int positions = 0; // strip pictures, 0..kMaxStripPictures; a strip when above 1
    int spaceBetweenPositions = 0; // 0..kMaxSkinSide, so width + space is never 0
    int aliasing = 1; // 1..kMaxAliasing
};
[[nodiscard]] SliderLook ReadSliderLook(const AttributeList& attributes);

// The text label; the drop-down list reads the same.
struct TextLabelLook {
    ControlBounds bounds;
    PicturePosition up; // ← pos
    bool transparent = false;
    bool borderVisible = false;
    Alignment align = Alignment::Left;
    Colour backColour, fontColour;
    FontSpec font;
};
[[nodiscard]] TextLabelLook ReadTextLabelLook(const AttributeList& attributes);

// The search field: its inner editing field is made bounds.width by bounds.height.
struct TextEntryLook {
    ControlBounds bounds;
    bool borderVisible = false;
    Alignment align = Alignment::Left;
    Colour backColour, fontColour;
    FontSpec font;
};
[[nodiscard]] TextEntryLook ReadTextEntryLook(const AttributeList& attributes);

struct LevelMeterLook {
    ControlBounds bounds;
    Colour colourLow, colourMid, colourHigh;
    bool transparent = false;
    PicturePosition up; // ← pos
    bool horizontal = false; // width exceeds height
};
[[nodiscard]] LevelMeterLook ReadLevelMeterLook(const AttributeList& attributes);

struct DropZoneLook {
    ControlBounds bounds;
    PicturePosition up; // ← pos
};
[[nodiscard]] DropZoneLook ReadDropZoneLook(const AttributeList& attributes);

struct WaveformLook {
    ControlBounds bounds;
    PicturePosition up; // ← pos
    Colour dataColour, loopColour, cueColour, cursorColour;
    bool beatDiffVisible = false;
    int beatDiffX = -1, beatDiffY = -1; // inside the display, -kMaxSkinSide..kMaxSkinSide
    Colour fontColour;
    FontSpec font;
};
[[nodiscard]] WaveformLook ReadWaveformLook(const AttributeList& attributes);

struct PlaylistLook {
    ControlBounds bounds;
    PicturePosition up, over; // up ← pos, over ← up
    int lineHeight = 17; // 17 when below 5; at most kMaxSkinSide
    Colour headerBorderColour, headerFillColour, headerFontColour;
    Colour gridColour, fontColour, fontColourLoaded;
    Colour mainCursorFontColour, nextCursorFontColour;
    Colour cursorColour, sliderColour;
    FontSpec font;
};
[[nodiscard]] PlaylistLook ReadPlaylistLook(const AttributeList& attributes);

struct BrowserLook {
    ControlBounds bounds;
    PicturePosition up, over, down, sel, overSel, downSel; // the same chain as the button's
    PicturePosition icon; // top-left of the icon strip
    Colour fontColour, fontColourSelected, headerFontColour;
    Colour gridColour, sliderColour, sliderBorderColour, cursorColour, cursorBorderColour;
    FontSpec font; // "small", index 3 by default
};
[[nodiscard]] BrowserLook ReadBrowserLook(const AttributeList& attributes);

// The "big_tab" element: the container's rectangle, applied to every page as well.
struct TabLook {
    ControlBounds bounds;
    bool transparent = false;
    Colour backColour, borderColour;
};
[[nodiscard]] TabLook ReadTabLook(const AttributeList& attributes);

// The look of any control kind; monostate for ControlKind::None.
using ControlLook = std::variant<std::monostate, ButtonLook, SliderLook, TextLabelLook, LevelMeterLook,
    DropZoneLook, WaveformLook, TextEntryLook, PlaylistLook, BrowserLook>;
[[nodiscard]] ControlLook ReadControlLook(ControlKind kind, const AttributeList& attributes);

// The part of a `width` by `height` picture at (`x`, `y`) of a `bitmapWidth` by `bitmapHeight`
// bitmap that lies inside the bitmap, and where it lands in a target of the picture's size.
struct PictureCopy {
    int sourceX = 0, sourceY = 0;
    int targetX = 0, targetY = 0;
    int width = 0, height = 0;

    friend bool operator==(const PictureCopy&, const PictureCopy&) = default;
};
// nullopt when no pixel of the picture lies in the bitmap (or a size is not positive).
[[nodiscard]] std::optional<PictureCopy> ClipPicture(
    int x, int y, int width, int height, int bitmapWidth, int bitmapHeight);

} // namespace skin
