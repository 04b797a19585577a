/*
 * Turns a skin element's attribute list into the look structure of its control kind, clamping each
 * number into a fixed range before drawing code sees it. A size outside the skin limits is clamped
 * and flagged as not drawable, and standard error gets one message per action. A picture
 * coordinate given as -1 falls back along a chain, so one picture can serve several states.
 * ReadControlLook picks the reader by control kind, and ClipPicture trims a picture copy to the
 * bitmap it reads from.
 */
#include "skin/ControlLooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "control/ActionTable.h"

namespace skin {
namespace {

constexpr int kOpaque = 255;
// A cursor alpha below this is read as fully opaque.
constexpr int kLeastCursorAlpha = 10;
constexpr int kLeastRotation = 270, kMostRotation = 3600;
// A line height below 5 takes the default of 17.
constexpr int kLeastLineHeight = 5, kDefaultLineHeight = 17;

int ControlCoordinate(int value)
{
    // Positions may be negative, and are kept within plus or minus kMaxSkinSide.
    return std::clamp(value, -kMaxSkinSide, kMaxSkinSide);
}

// A size whose absence (or nonsense) means "none": 0..kMaxSkinSide.
int OptionalSize(int value)
{
    return std::clamp(value, 0, kMaxSkinSide);
}

// Skin text for a diagnostic line: printable ASCII only, and not too much of it.
std::string Printable(std::string_view text)
{
    std::string shown(text.substr(0, 64));
    // With a signed char, bytes above 127 are negative and caught by the first test; with an
    // unsigned char, the second test catches them.
    for (char& c : shown)
        if (c < ' ' || c > '~')
            c = '?';
    return shown;
}

// Each action's first bad size goes to standard error; later ones are not repeated, so a skin
// loaded again (or a hostile one with thousands of elements) cannot flood the output.
void ReportBadSize(const AttributeList& attributes, int width, int height)
{
    // One flag per action for the life of the program; exchange returns the old value, so only the
    // first call per action prints, even across threads.
    static std::array<std::atomic<bool>, action::kActionCount> reported{};
    const std::string actionName = attributes.Text("action");
    const auto id = static_cast<size_t>(action::ActionIdFromName(actionName));
    if (reported[id].exchange(true))
        return;
    std::fprintf(stderr,
        "skin: element \"%s\" has the size %dx%d (each side must be %d to %d); it draws nothing\n",
        Printable(actionName).c_str(), width, height, kMinSkinSide, kMaxSkinSide);
}

bool IsSkinSide(int value)
{
    return value >= kMinSkinSide && value <= kMaxSkinSide;
}

ControlBounds ReadBoundsSized(const AttributeList& attributes, int width, int height)
{
    ControlBounds bounds;
    bounds.x = ControlCoordinate(attributes.Integer("posx"));
    bounds.y = ControlCoordinate(attributes.Integer("posy"));
    // The sides are clamped so the control can still be laid out, while drawable keeps the verdict
    // on the skin's own values: a width of 0 becomes kMinSkinSide with drawable false.
    bounds.width = std::clamp(width, kMinSkinSide, kMaxSkinSide);
    bounds.height = std::clamp(height, kMinSkinSide, kMaxSkinSide);
    bounds.drawable = IsSkinSide(width) && IsSkinSide(height);
    if (!bounds.drawable)
        ReportBadSize(attributes, width, height);
    return bounds;
}

// The picture at (`xName`, `yName`), each coordinate taken from `fallback` where the skin gives -1.
PicturePosition ReadPicture(
    const AttributeList& attributes, std::string_view xName, std::string_view yName, PicturePosition fallback)
{
    const auto coordinate = [&](std::string_view name, int otherwise) {
        const int value = attributes.Integer(name);
        // With fallback (10, 20), overx -1 and overy 5 give (10, 5); any value other than -1 is
        // kept and then clamped.
        return std::clamp(value == -1 ? otherwise : value, -kMaxPicturePosition, kMaxPicturePosition);
    };
    return {coordinate(xName, fallback.x), coordinate(yName, fallback.y)};
}

PicturePosition PositionOf(const ControlBounds& bounds)
{
    return {bounds.x, bounds.y};
}

Colour ReadColour(const AttributeList& attributes, std::string_view name)
{
    return ParseColour(attributes.Text(name));
}

// The picture chain shared by buttons and the browser: up ← pos, over ← up, down ← over,
// sel ← pos, overSel ← sel, downSel ← overSel.
struct PictureStates {
    PicturePosition up, over, down, sel, overSel, downSel;
};
PictureStates ReadPictureStates(const AttributeList& attributes, PicturePosition position)
{
    PictureStates states;
    // A skin that sets only upx and upy gets the same picture for over and down, while the
    // selected states fall back to the control position instead.
    states.up = ReadPicture(attributes, "upx", "upy", position);
    states.over = ReadPicture(attributes, "overx", "overy", states.up);
    states.down = ReadPicture(attributes, "downx", "downy", states.over);
    states.sel = ReadPicture(attributes, "selx", "sely", position);
    states.overSel = ReadPicture(attributes, "overselx", "oversely", states.sel);
    states.downSel = ReadPicture(attributes, "downselx", "downsely", states.overSel);
    return states;
}

void ReadKnobLook(const AttributeList& attributes, SliderLook& look)
{
    look.radius = OptionalSize(attributes.Integer("radius"));
    look.cursorSize = OptionalSize(attributes.Integer("cursorsize"));
    look.cursorColour = ReadColour(attributes, "cursorcolor");
    look.focusedCursorColour = ReadColour(attributes, "focusedcursorcolor");
    look.positions = std::clamp(attributes.Integer("positions"), 0, kMaxStripPictures);
    look.spaceBetweenPositions = OptionalSize(attributes.Integer("spacebetweenpositions"));
    // Aliasing is at least 1, and the number of strip positions is at most kMaxStripPictures.
    look.aliasing = std::clamp(attributes.Integer("aliasing"), 1, kMaxAliasing);
}

} // namespace

ControlBounds ReadBounds(const AttributeList& attributes)
{
    return ReadBoundsSized(attributes, attributes.Integer("width"), attributes.Integer("height"));
}

ButtonLook ReadButtonLook(const AttributeList& attributes)
{
    ButtonLook look;
    look.bounds = ReadBounds(attributes);
    look.isSwitch = attributes.Flag("isswitch");
    const PictureStates states = ReadPictureStates(attributes, PositionOf(look.bounds));
    look.up = states.up;
    look.over = states.over;
    look.down = states.down;
    look.sel = states.sel;
    look.overSel = states.overSel;
    look.downSel = states.downSel;
    look.showLabel = attributes.Flag("showlabel");
    look.fontColour = ReadColour(attributes, "fontcolor");
    look.fontColourPressed = ReadColour(attributes, "fontcolorpressed");
    look.fontColourSwitched = ReadColour(attributes, "fontcolorswitched");
    look.font = ReadFont(attributes, true);
    return look;
}

SliderLook ReadSliderLook(const AttributeList& attributes)
{
    SliderLook look;
    const int size = attributes.Integer("size");
    // A positive size makes a square knob and overrides width and height.
    look.isKnob = size > 0;
    look.bounds = look.isKnob ? ReadBoundsSized(attributes, size, size) : ReadBounds(attributes);
    // A knob is never horizontal, and a square slider is vertical.
    look.horizontal = !look.isKnob && look.bounds.height < look.bounds.width;
    look.up = ReadPicture(attributes, "upx", "upy", PositionOf(look.bounds));
    look.over = ReadPicture(attributes, "overx", "overy", look.up);
    look.cursorWidth = OptionalSize(attributes.Integer("cursorwidth"));
    look.cursorHeight = OptionalSize(attributes.Integer("cursorheight"));
    // Cursor pictures fall back to a default position, not to the control's position.
    look.cursorUp = ReadPicture(attributes, "cursorupx", "cursorupy", {});
    look.cursorOver = ReadPicture(attributes, "cursoroverx", "cursorovery", look.cursorUp);
    const int alpha = attributes.Integer("cursoralpha");
    // An alpha of 0 or 5 gives 255, 128 stays 128, and 400 becomes 255.
    look.cursorAlpha = alpha < kLeastCursorAlpha ? kOpaque : std::min(alpha, kOpaque);
    look.rotation = std::clamp(attributes.Integer("rotation"), kLeastRotation, kMostRotation);
    look.continuous = attributes.Flag("continuous");
    look.useLine = attributes.Flag("useline");
    if (look.isKnob)
        ReadKnobLook(attributes, look);
    return look;
}

TextLabelLook ReadTextLabelLook(const AttributeList& attributes)
{
    TextLabelLook look;
    look.bounds = ReadBounds(attributes);
    look.up = ReadPicture(attributes, "upx", "upy", PositionOf(look.bounds));
    look.transparent = attributes.Flag("transparent");
    look.borderVisible = attributes.Flag("bordervisible");
    look.align = ParseAlignment(attributes.Text("fontalign"));
    look.backColour = ReadColour(attributes, "backcolor");
    look.fontColour = ReadColour(attributes, "fontcolor");
    look.font = ReadFont(attributes, false);
    return look;
}

TextEntryLook ReadTextEntryLook(const AttributeList& attributes)
{
    TextEntryLook look;
    look.bounds = ReadBounds(attributes);
    look.borderVisible = attributes.Flag("bordervisible");
    look.align = ParseAlignment(attributes.Text("fontalign"));
    look.backColour = ReadColour(attributes, "backcolor");
    look.fontColour = ReadColour(attributes, "fontcolor");
    look.font = ReadFont(attributes, false);
    return look;
}

LevelMeterLook ReadLevelMeterLook(const AttributeList& attributes)
{
    LevelMeterLook look;
    look.bounds = ReadBounds(attributes);
    look.colourLow = ReadColour(attributes, "colorlow");
    look.colourMid = ReadColour(attributes, "colormid");
    look.colourHigh = ReadColour(attributes, "colorhigh");
    look.transparent = attributes.Flag("transparent");
    look.up = ReadPicture(attributes, "upx", "upy", PositionOf(look.bounds));
    // A square meter counts as vertical.
    look.horizontal = look.bounds.width > look.bounds.height;
    return look;
}

DropZoneLook ReadDropZoneLook(const AttributeList& attributes)
{
    DropZoneLook look;
    look.bounds = ReadBounds(attributes);
    look.up = ReadPicture(attributes, "upx", "upy", PositionOf(look.bounds));
    return look;
}

WaveformLook ReadWaveformLook(const AttributeList& attributes)
{
    WaveformLook look;
    look.bounds = ReadBounds(attributes);
    look.up = ReadPicture(attributes, "upx", "upy", PositionOf(look.bounds));
    look.dataColour = ReadColour(attributes, "datacolor");
    look.loopColour = ReadColour(attributes, "loopcolor");
    look.cueColour = ReadColour(attributes, "cuecolor");
    look.cursorColour = ReadColour(attributes, "cursorcolor");
    look.beatDiffVisible = attributes.Flag("beatdiffvisible");
    look.beatDiffX = ControlCoordinate(attributes.Integer("beatdiffx"));
    look.beatDiffY = ControlCoordinate(attributes.Integer("beatdiffy"));
    look.fontColour = ReadColour(attributes, "fontcolor");
    look.font = ReadFont(attributes, false);
    return look;
}

PlaylistLook ReadPlaylistLook(const AttributeList& attributes)
{
    PlaylistLook look;
    look.bounds = ReadBounds(attributes);
    look.up = ReadPicture(attributes, "upx", "upy", PositionOf(look.bounds));
    look.over = ReadPicture(attributes, "overx", "overy", look.up);
    const int lineHeight = attributes.Integer("lineheight");
    // A line height of 3 gives 17, 20 stays 20, and anything above kMaxSkinSide is capped.
    look.lineHeight = lineHeight < kLeastLineHeight ? kDefaultLineHeight : std::min(lineHeight, kMaxSkinSide);
    look.headerBorderColour = ReadColour(attributes, "headerbordercolor");
    look.headerFillColour = ReadColour(attributes, "headerfillcolor");
    look.headerFontColour = ReadColour(attributes, "headerfontcolor");
    look.gridColour = ReadColour(attributes, "gridcolor");
    look.fontColour = ReadColour(attributes, "fontcolor");
    look.fontColourLoaded = ReadColour(attributes, "fontcolorloaded");
    look.mainCursorFontColour = ReadColour(attributes, "maincursorfontcolor");
    look.nextCursorFontColour = ReadColour(attributes, "nextcursorfontcolor");
    look.cursorColour = ReadColour(attributes, "cursorcolor");
    look.sliderColour = ReadColour(attributes, "slidercolor");
    look.font = ReadFont(attributes, false);
    return look;
}

BrowserLook ReadBrowserLook(const AttributeList& attributes)
{
    BrowserLook look;
    look.bounds = ReadBounds(attributes);
    const PictureStates states = ReadPictureStates(attributes, PositionOf(look.bounds));
    look.up = states.up;
    look.over = states.over;
    look.down = states.down;
    look.sel = states.sel;
    look.overSel = states.overSel;
    look.downSel = states.downSel;
    // The icon has no fallback chain.
    look.icon = ReadPicture(attributes, "iconx", "icony", {});
    look.fontColour = ReadColour(attributes, "fontcolor");
    look.fontColourSelected = ReadColour(attributes, "fontcolorselected");
    look.headerFontColour = ReadColour(attributes, "headerfontcolor");
    look.gridColour = ReadColour(attributes, "gridcolor");
    look.sliderColour = ReadColour(attributes, "slidercolor");
    look.sliderBorderColour = ReadColour(attributes, "sliderbordercolor");
    look.cursorColour = ReadColour(attributes, "cursorcolor");
    look.cursorBorderColour = ReadColour(attributes, "cursorbordercolor");
    look.font = ReadFont(attributes, true);
    return look;
}

TabLook ReadTabLook(const AttributeList& attributes)
{
    TabLook look;
    look.bounds = ReadBounds(attributes);
    look.transparent = attributes.Flag("transparent");
    look.backColour = ReadColour(attributes, "backcolor");
    look.borderColour = ReadColour(attributes, "bordercolor");
    return look;
}

ControlLook ReadControlLook(ControlKind kind, const AttributeList& attributes)
{
    switch (kind) {
    case ControlKind::Button:
        return ReadButtonLook(attributes);
    case ControlKind::Slider:
        return ReadSliderLook(attributes);
    case ControlKind::TextLabel:
    case ControlKind::DropDownList:
        // A drop-down list shares the text label's look.
        return ReadTextLabelLook(attributes);
    case ControlKind::LevelMeter:
        return ReadLevelMeterLook(attributes);
    case ControlKind::DropZone:
        return ReadDropZoneLook(attributes);
    case ControlKind::WaveformDisplay:
        return ReadWaveformLook(attributes);
    case ControlKind::TextEntry:
        return ReadTextEntryLook(attributes);
    case ControlKind::Playlist:
        return ReadPlaylistLook(attributes);
    case ControlKind::Browser:
        return ReadBrowserLook(attributes);
    case ControlKind::None:
        break;
    }
    // ControlKind::None yields an empty look.
    return std::monostate{};
}

std::optional<PictureCopy> ClipPicture(int x, int y, int width, int height, int bitmapWidth, int bitmapHeight)
{
    // A non-positive size on either the picture or the bitmap yields no copy.
    if (width <= 0 || height <= 0 || bitmapWidth <= 0 || bitmapHeight <= 0)
        return std::nullopt;
    // In 64 bits: a position plus a size may pass the int range.
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, bitmapWidth);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, bitmapHeight);
    // A picture wholly outside the bitmap yields no copy. With x -5, y 10, a 20 by 20 picture and
    // a 12 by 25 bitmap, the result is left 0, top 10, an offset of (5, 0) into the requested
    // picture, and a size of 12 by 15.
    if (left >= right || top >= bottom)
        return std::nullopt;
    // Inside the bitmap, so every value fits an int (left - x is below width).
    return PictureCopy{static_cast<int>(left), static_cast<int>(top), static_cast<int>(left - x),
        static_cast<int>(top - y), static_cast<int>(right - left), static_cast<int>(bottom - top)};
}

} // namespace skin
