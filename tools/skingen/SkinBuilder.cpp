/*
 * Turns a parsed layout into the controls of a skin's XML and the pixels of its single bitmap. The
 * bitmap holds the window drawing at the top and, after a 2-pixel gap, an atlas of state pictures
 * packed in shelf rows. Build passes each layout line to AddLine or AddDrawing. Those record a
 * control's attributes through Element and queue drawing closures in windowDraws_, atlasDraws_ and
 * previewDraws_. The atlas position of each picture comes from Picture (shared by key), Allocate
 * (shelf packing) or AllocateStrip (whole rows for a knob's frames). SkinXml and Render only
 * replay what Build gathered, so they give a complete skin only after Build has returned true.
 */
#include "tools/skingen/SkinBuilder.h"

#include <algorithm>
#include <cmath>

#include "control/ActionTable.h"

namespace skingen {

namespace {

constexpr int kAtlasGap = 2; // blank pixels between the window and the picture rows
constexpr int kMaxBitmapHeight = 16000;

// Short helper that keeps the many attribute strings readable.
std::string Int(int value)
{
    return std::to_string(value);
}

// Adds the pair "<name>x" and "<name>y". For example, "pos" gives posx and posy, the form the skin
// attributes use for every position.
void Put(std::vector<std::pair<std::string, std::string>>& a, const std::string& name, int x, int y)
{
    a.emplace_back(name + "x", Int(x));
    a.emplace_back(name + "y", Int(y));
}

// Action id ranges and the control kind the main window builds for each.
bool KindFitsAction(const std::string& kind, int32_t id)
{
    // Rejects an action placed as the wrong kind of control. Each kind accepts only its own id
    // range or named ids.
    if (kind == "button")
        return id >= 1 && id <= 223;
    if (kind == "fader" || kind == "knob")
        return id >= 224 && id <= 251;
    if (kind == "text")
        return (id >= 252 && id <= 333) || (id >= 339 && id <= 347);
    if (kind == "meter")
        return id >= 334 && id <= 338;
    if (kind == "drop")
        return id == action::dz_decka || id == action::dz_deckb;
    if (kind == "wave")
        return id == action::sd_decka || id == action::sd_deckb;
    if (kind == "entry")
        return id == action::et_search;
    if (kind == "playlist")
        return id == action::playlist;
    if (kind == "browser")
        return id == action::browser;
    return false;
}

bool ParseAlign(const std::string& text, Align& align, std::string& attribute)
{
    // Returns both the drawing alignment and its XML spelling. An empty option means left, which
    // is the default for text controls.
    if (text.empty() || text == "left") {
        align = Align::Left;
        attribute = "LEFT";
    } else if (text == "center") {
        align = Align::Centre;
        attribute = "CENTER";
    } else if (text == "right") {
        align = Align::Right;
        attribute = "RIGHT";
    } else {
        return false;
    }
    return true;
}

bool ColourOption(const LayoutLine& line, const std::string& fallback, std::string& name, std::string& why)
{
    // Uses the fallback name when the line has no color= option, then checks the name against the
    // palette. On an unknown name it fills why and returns false.
    name = line.Option("color", fallback);
    Colour unused;
    if (!PaletteColour(name, unused)) {
        why = "unknown colour \"" + name + "\"";
        return false;
    }
    return true;
}

// The strip picture of frame i shows the angle the control maps to that frame: frame 0 the
// start, frame i the angle (i + 1) steps of a full turn, held at the end of the sweep.
double StripPosition(int frame)
{
    // Returns a fraction of kKnobRotation for DrawKnob. Frame 0 is 0. Every later frame i gives (i
    // + 1) · 360 / kKnobPositions degrees, capped at kKnobRotation, so all frames past the cap
    // draw the knob at its maximum.
    if (frame == 0)
        return 0;
    double angle = (frame + 1) * 360.0 / kKnobPositions;
    return std::min(angle, static_cast<double>(kKnobRotation)) / kKnobRotation;
}

// Escapes the three markup characters and the double quote. That is enough for values written
// inside double-quoted attributes.
std::string XmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

} // namespace

bool SkinBuilder::Build(std::string& error)
{
    // Atlas shelves begin kAtlasGap rows below the window, so window and pictures never touch.
    shelfY_ = layout_.height + kAtlasGap;
    atlasBottom_ = shelfY_;
    // The background closure is queued first, so Render paints it before anything else in the
    // window.
    windowDraws_.push_back([w = layout_.width, h = layout_.height](cairo_t* cr) {
        FillBackground(cr, {0, 0, w, h});
    });
    for (const LayoutLine& line : layout_.lines) {
        std::string why;
        if (!AddLine(line, why)) {
            // Stops at the first failing line and prefixes its number, giving "line N: why" as
            // ParseLayout does.
            error = "line " + Int(line.lineNumber) + ": " + why;
            return false;
        }
    }
    // Includes the height of the last, still open shelf. Allocate already tracks this, but the
    // maximum is taken once more here.
    atlasBottom_ = std::max(atlasBottom_, shelfY_ + shelfHeight_);
    // Fails instead of producing an oversized bitmap.
    if (atlasBottom_ > kMaxBitmapHeight) {
        error = "the pictures need a bitmap taller than " + Int(kMaxBitmapHeight) + " pixels";
        return false;
    }
    return true;
}

bool SkinBuilder::AddLine(const LayoutLine& line, std::string& why)
{
    // Kinds without an action (panels, boxes, lines, captions, tab and template) are drawing or
    // template lines, handled separately.
    if (!KindTakesAction(line.kind))
        return AddDrawing(line, why);
    int32_t id = action::ActionIdFromName(line.action);
    if (id == action::action_none) {
        why = "unknown action name \"" + line.action + "\"";
        return false;
    }
    if (!KindFitsAction(line.kind, id)) {
        why = "the action \"" + line.action + "\" is not a control of kind " + line.kind;
        return false;
    }
    // Each action may be placed only once. usedActions_ maps an action name to its first line so
    // the error can point to that line.
    if (usedActions_.count(line.action)) {
        why = "the action \"" + line.action + "\" is placed already on line "
            + Int(usedActions_[line.action]);
        return false;
    }
    usedActions_[line.action] = line.lineNumber;
    const auto& n = line.numbers;
    // A knob gives only one size, n[2], and becomes a square. Every other control uses n[2] by
    // n[3].
    Rect r = line.kind == "knob" ? Rect{n[0], n[1], n[2], n[2]} : Rect{n[0], n[1], n[2], n[3]};
    if (line.kind == "knob" && (r.w < 8 || r.w > 128)) {
        why = "a knob is 8 to 128 pixels";
        return false;
    }
    // Each control must lie fully inside the window and be at least 1×1.
    if (r.w < 1 || r.h < 1 || r.x < 0 || r.y < 0 || r.x + r.w > layout_.width || r.y + r.h > layout_.height) {
        why = "the control lies outside the window";
        return false;
    }
    // Every control element starts with its action name. The Add functions then append their
    // attributes in the order they will appear in the XML.
    Attributes a{{"action", line.action}};
    bool ok = true;
    if (line.kind == "button")
        ok = AddButton(line, r, a, why);
    else if (line.kind == "fader")
        ok = AddFader(line, r, a, why);
    else if (line.kind == "knob")
        ok = AddKnob(line, r, a, why);
    else if (line.kind == "text")
        ok = AddText(line, r, a, why);
    else if (line.kind == "meter")
        AddMeter(r, a);
    else if (line.kind == "wave")
        AddWave(r, a);
    else if (line.kind == "entry")
        AddEntry(r, a);
    else if (line.kind == "drop") {
        // A drop zone writes only its rectangle; its badge and label are drawn straight into the
        // window.
        Put(a, "pos", r.x, r.y);
        a.emplace_back("width", Int(r.w));
        a.emplace_back("height", Int(r.h));
        windowDraws_.push_back([r, label = line.label](cairo_t* cr) { DrawDropBadge(cr, r, label); });
    } else
        ok = AddView(line, r, a, why);
    // The element is recorded only when its Add function succeeded. Draw closures queued before a
    // failure stay queued, but Build stops anyway.
    if (ok)
        Element(std::move(a));
    return ok;
}

bool SkinBuilder::AddDrawing(const LayoutLine& line, std::string& why)
{
    const auto& n = line.numbers;
    if (line.kind == "template")
        return AddTemplate(line, why);
    if (line.kind == "tab") {
        // tab_.x >= 0 is treated as "a tab container is already set", so only one tab line is
        // accepted.
        if (tab_.x >= 0) {
            why = "only one tab container";
            return false;
        }
        tab_ = {n[0], n[1], n[2], n[3]};
        // The tab container becomes a control element of its own, using the panel's fill and
        // border colours.
        Element({{"action", "big_tab"}, {"posx", Int(n[0])}, {"posy", Int(n[1])}, {"width", Int(n[2])},
            {"height", Int(n[3])}, {"transparent", "NO"}, {"backcolor", PaletteHex("panel")},
            {"bordercolor", PaletteHex("border")}});
        return true;
    }
    if (line.kind == "panel") {
        windowDraws_.push_back(
            [r = Rect{n[0], n[1], n[2], n[3]}, title = line.label](cairo_t* cr) { DrawPanel(cr, r, title); });
        return true;
    }
    if (line.kind == "box") {
        windowDraws_.push_back([r = Rect{n[0], n[1], n[2], n[3]}](cairo_t* cr) { DrawDisplayBox(cr, r); });
        return true;
    }
    std::string colour;
    if (line.kind == "hline" || line.kind == "vline") {
        if (!ColourOption(line, "border", colour, why))
            return false;
        bool horizontal = line.kind == "hline";
        // The numbers are captured by value because the closure runs later in Render. The length
        // n[2] counts the end pixel, so a 10-pixel hline from x 5 ends at x 14.
        windowDraws_.push_back([n, horizontal, c = Palette(colour)](cairo_t* cr) {
            DrawLine(
                cr, n[0], n[1], horizontal ? n[0] + n[2] - 1 : n[0], horizontal ? n[1] : n[1] + n[2] - 1, c);
        });
        return true;
    }
    // caption: drawing-only text.
    Align align;
    std::string unused;
    if (!ColourOption(line, "muted", colour, why))
        return false;
    // Captions are centred by default, unlike text controls, which default to left.
    if (!ParseAlign(line.Option("align", "center"), align, unused)) {
        why = "align is left, center or right";
        return false;
    }
    // A caption's size option is in pixels (default 9) and is passed straight to DrawText.
    TextStyle style{
        static_cast<double>(line.IntOption("size", 9)), line.Flag("bold"), Palette(colour), align};
    windowDraws_.push_back([r = Rect{n[0], n[1], n[2], n[3]}, text = line.label, style](
                               cairo_t* cr) { DrawText(cr, r, text, style); });
    return true;
}

bool SkinBuilder::AddButton(const LayoutLine& line, Rect r, Attributes& a, std::string& why)
{
    Put(a, "pos", r.x, r.y);
    a.emplace_back("width", Int(r.w));
    a.emplace_back("height", Int(r.h));
    bool isSwitch = line.Flag("switch");
    ButtonLook look{line.label, line.Option("style"), line.Option("icon"),
        static_cast<double>(line.IntOption("size", 0)), true};
    if (look.style != "" && look.style != "big" && look.style != "pad") {
        why = "button style is big or pad";
        return false;
    }
    bool pad = look.style == "pad";
    if (pad) {
        // Pads show the name of their sample, which the program sets as the button's label.
        look.drawLabel = false;
        a.emplace_back("showlabel", "YES");
        a.emplace_back("fontname", "arial");
        a.emplace_back("fontsize", "0");
        a.emplace_back("fontstyle", "bold");
        a.emplace_back("fontcolor", PaletteHex("text"));
        a.emplace_back("fontcolorpressed", PaletteHex("text"));
        a.emplace_back("fontcolorswitched", PaletteHex("white"));
    }
    if (isSwitch)
        a.emplace_back("isswitch", "YES");
    // The rest state is drawn straight into the window; only the other states get atlas pictures.
    windowDraws_.push_back([r, look](cairo_t* cr) { DrawButton(cr, r, look, ButtonState::Rest); });
    // The key holds the size, every look field that changes the pixels, and the state. Identical
    // buttons therefore share one atlas picture per state. The lambda runs immediately, so
    // capturing a, r and look by reference is only used during this call.
    auto picture = [&](const std::string& name, ButtonState state) {
        std::string key = "button|" + Int(r.w) + "|" + Int(r.h) + "|" + look.label + "|" + look.style + "|"
            + look.icon + "|" + Int(static_cast<int>(look.fontPx)) + "|" + name;
        Rect at = Picture(
            key, r.w, r.h, [look, state](cairo_t* cr, Rect place) { DrawButton(cr, place, look, state); });
        Put(a, name, at.x, at.y);
    };
    picture("over", ButtonState::Over);
    picture("down", ButtonState::Down);
    // Only switches get the three selected-state pictures.
    if (isSwitch) {
        picture("sel", ButtonState::Selected);
        picture("oversel", ButtonState::SelectedOver);
        picture("downsel", ButtonState::SelectedDown);
    }
    if (pad) {
        previewDraws_.push_back([r, sample = line.Option("sample")](cairo_t* cr) {
            // Draws the sample name at 8 points on a 96 dpi screen: 8 · 96 / 72 ≈ 10.67 pixels.
            DrawText(cr, r, sample, {8 * 96.0 / 72, true, Palette("text"), Align::Centre});
        });
    }
    return true;
}

bool SkinBuilder::AddFader(const LayoutLine& line, Rect r, Attributes& a, std::string& why)
{
    bool vertical = r.h >= r.w;
    // The handle length is taken along the direction of travel. The default is 14 for vertical
    // faders and 10 for horizontal ones. It must leave some travel.
    int handle = line.IntOption("handle", vertical ? 14 : 10);
    if (handle < 2 || handle >= (vertical ? r.h : r.w)) {
        why = "a fader's handle is 2 pixels or more and shorter than the fader";
        return false;
    }
    Rect handleRect = vertical ? Rect{0, 0, r.w, handle} : Rect{0, 0, handle, r.h};
    Put(a, "pos", r.x, r.y);
    a.emplace_back("width", Int(r.w));
    a.emplace_back("height", Int(r.h));
    bool centre = line.Flag("center");
    bool marks = !line.Flag("plain");
    windowDraws_.push_back([r, centre, marks](cairo_t* cr) { DrawFaderTrack(cr, r, centre, marks); });
    // The preview shows the handle where the program starts it (at=, percent of the travel from
    // the top or left).
    int travel = vertical ? r.h - handleRect.h : r.w - handleRect.w;
    // at= is a percentage of the travel. A vertical fader 120 tall with a 14-pixel handle has 106
    // pixels of travel; at=50 puts the handle 53 pixels down. The default is the middle for centre
    // faders and the start otherwise.
    int along = travel * line.IntOption("at", centre ? 50 : 0) / 100;
    Rect shown = vertical ? Rect{r.x, r.y + along, handleRect.w, handleRect.h}
                          : Rect{r.x + along, r.y, handleRect.w, handleRect.h};
    previewDraws_.push_back([shown, vertical](cairo_t* cr) { DrawFaderHandle(cr, shown, vertical, false); });
    // The handle pictures are keyed by size alone, so faders with equal handle sizes share the
    // same up and over pictures.
    std::string key = "handle|" + Int(handleRect.w) + "|" + Int(handleRect.h) + "|";
    Rect up = Picture(key + "up", handleRect.w, handleRect.h,
        [vertical](cairo_t* cr, Rect place) { DrawFaderHandle(cr, place, vertical, false); });
    Rect over = Picture(key + "over", handleRect.w, handleRect.h,
        [vertical](cairo_t* cr, Rect place) { DrawFaderHandle(cr, place, vertical, true); });
    a.emplace_back("cursorwidth", Int(handleRect.w));
    a.emplace_back("cursorheight", Int(handleRect.h));
    Put(a, "cursorup", up.x, up.y);
    Put(a, "cursorover", over.x, over.y);
    return true;
}

bool SkinBuilder::AddKnob(const LayoutLine& line, Rect r, Attributes& a, std::string& why)
{
    std::string arcName = line.Option("arc", "center");
    // The arc name is mapped before it is checked. An unknown name briefly maps to FromCentre,
    // then is rejected by the check below.
    KnobArc arc = arcName == "min" ? KnobArc::FromMinimum
        : arcName == "max"         ? KnobArc::FromMaximum
                                   : KnobArc::FromCentre;
    if (arcName != "min" && arcName != "max" && arcName != "center") {
        why = "arc is min, center or max";
        return false;
    }
    Rect strip;
    // Knobs of the same size and arc share one strip. Only its first frame's corner goes into the
    // XML, as the "up" position.
    if (!AllocateStrip(r.w, arc, strip, why))
        return false;
    double rest = arc == KnobArc::FromMinimum ? 0 : arc == KnobArc::FromCentre ? 0.5 : 1;
    a.emplace_back("size", Int(r.w));
    Put(a, "pos", r.x, r.y);
    Put(a, "up", strip.x, strip.y);
    a.emplace_back("rotation", Int(kKnobRotation));
    a.emplace_back("positions", Int(kKnobPositions));
    a.emplace_back("spacebetweenpositions", "0");
    a.emplace_back("aliasing", "1");
    // The window shows the knob at its rest position: 0, 0.5 or 1 for min, center and max arcs.
    windowDraws_.push_back([r, rest, arc](cairo_t* cr) { DrawKnob(cr, r, rest, arc); });
    return true;
}

bool SkinBuilder::AddText(const LayoutLine& line, Rect r, Attributes& a, std::string& why)
{
    Align align;
    std::string alignAttribute;
    if (!ParseAlign(line.Option("align"), align, alignAttribute)) {
        why = "align is left, center or right";
        return false;
    }
    std::string colour;
    if (!ColourOption(line, "text", colour, why))
        return false;
    // font is an index into the program's sizes. kPoints below gives the points that the preview
    // uses for each index.
    int font = line.IntOption("font", 1);
    if (font < 0 || font > 6) {
        why = "font is a size index from 0 to 6";
        return false;
    }
    Put(a, "pos", r.x, r.y);
    a.emplace_back("width", Int(r.w));
    a.emplace_back("height", Int(r.h));
    a.emplace_back("transparent", "YES");
    a.emplace_back("fontalign", alignAttribute);
    a.emplace_back("fontcolor", PaletteHex(colour));
    a.emplace_back("fontname", "arial");
    a.emplace_back("fontsize", Int(font));
    if (line.Flag("bold"))
        a.emplace_back("fontstyle", "bold");
    // The program draws left and right aligned texts from the control's top, centred ones in
    // the middle; the preview does the same at the font's point size on a 96 dpi screen.
    static const int kPoints[] = {8, 9, 10, 11, 12, 14, 18};
    // Index 1 (the default) is 9 points, 12 pixels at 96 dpi. A left or right text then gets a
    // preview box lround(12 · 1.17) = 14 pixels tall at the control's top.
    double px = kPoints[font] * 96.0 / 72;
    Rect at = align == Align::Centre ? r : Rect{r.x, r.y, r.w, static_cast<int>(std::lround(px * 1.17))};
    previewDraws_.push_back(
        [at, sample = line.label, style = TextStyle{px, line.Flag("bold"), Palette(colour), align}](
            cairo_t* cr) { DrawText(cr, at, sample, style); });
    return true;
}

void SkinBuilder::AddMeter(Rect r, Attributes& a)
{
    Put(a, "pos", r.x, r.y);
    a.emplace_back("width", Int(r.w));
    a.emplace_back("height", Int(r.h));
    a.emplace_back("transparent", "YES");
    a.emplace_back("colorlow", PaletteHex("meterlow"));
    a.emplace_back("colormid", PaletteHex("metermid"));
    a.emplace_back("colorhigh", PaletteHex("meterhigh"));
    windowDraws_.push_back([r](cairo_t* cr) { DrawMeterSlot(cr, r); });
}

void SkinBuilder::AddWave(Rect r, Attributes& a)
{
    Put(a, "pos", r.x, r.y);
    a.emplace_back("width", Int(r.w));
    a.emplace_back("height", Int(r.h));
    a.emplace_back("datacolor", PaletteHex("wave"));
    a.emplace_back("loopcolor", PaletteHex("loop"));
    a.emplace_back("cuecolor", PaletteHex("cue"));
    a.emplace_back("cursorcolor", PaletteHex("cursor"));
    a.emplace_back("beatdiffvisible", "YES");
    a.emplace_back("beatdiffx", Int(r.w - 48));
    a.emplace_back("beatdiffy", "4");
    a.emplace_back("fontcolor", PaletteHex("muted"));
    a.emplace_back("fontname", "arial");
    a.emplace_back("fontsize", "0");
    windowDraws_.push_back([r](cairo_t* cr) { DrawWaveBackground(cr, r); });
}

void SkinBuilder::AddEntry(Rect r, Attributes& a)
{
    // The layout gives the whole rounded field; the editing field sits inside, after the
    // magnifier.
    int left = r.h + 4;
    Put(a, "pos", r.x + left, r.y + 3);
    a.emplace_back("width", Int(r.w - left - r.h / 2));
    a.emplace_back("height", Int(r.h - 6));
    a.emplace_back("backcolor", PaletteHex("white"));
    a.emplace_back("fontcolor", PaletteHex("text"));
    a.emplace_back("fontname", "arial");
    a.emplace_back("fontsize", "1");
    windowDraws_.push_back([r](cairo_t* cr) { DrawSearchField(cr, r); });
}

bool SkinBuilder::AddView(const LayoutLine& line, Rect r, Attributes& a, std::string& why)
{
    // The views live on the tab container's first page, so their place is given from the page's
    // corner; their pictures are where they show in the window.
    if (tab_.x < 0 || r.x < tab_.x || r.y < tab_.y || r.x + r.w > tab_.x + tab_.w
        || r.y + r.h > tab_.y + tab_.h) {
        why = "the " + line.kind + " view must lie inside a tab container given before it";
        return false;
    }
    Put(a, "pos", r.x - tab_.x, r.y - tab_.y);
    a.emplace_back("width", Int(r.w));
    a.emplace_back("height", Int(r.h));
    // "up" uses window coordinates, so the view's background picture is the list area already
    // drawn into the window at that place.
    Put(a, "up", r.x, r.y);
    a.emplace_back("fontname", "arial");
    a.emplace_back("fontsize", "0");
    a.emplace_back("fontcolor", PaletteHex("text"));
    a.emplace_back("gridcolor", PaletteHex("grid"));
    a.emplace_back("slidercolor", PaletteHex("groove"));
    a.emplace_back("cursorcolor", PaletteHex("selection"));
    a.emplace_back("headerfontcolor", PaletteHex("muted"));
    bool playlist = line.kind == "playlist";
    if (playlist) {
        a.emplace_back("lineheight", "18");
        a.emplace_back("headerbordercolor", PaletteHex("border"));
        a.emplace_back("headerfillcolor", PaletteHex("display"));
        a.emplace_back("fontcolorloaded", PaletteHex("loaded"));
        a.emplace_back("maincursorfontcolor", PaletteHex("text"));
        a.emplace_back("nextcursorfontcolor", PaletteHex("next"));
    } else {
        constexpr int kIconSize = 16;
        // Browser icons need one row of nine 16-pixel cells in the atlas, 144 by 16 pixels. They
        // are allocated per browser line and are not shared.
        Rect icons = Allocate(kIconSize * kBrowserIconCount, kIconSize);
        Put(a, "icon", icons.x, icons.y);
        a.emplace_back("fontcolorselected", PaletteHex("accentdark"));
        a.emplace_back("sliderbordercolor", PaletteHex("border"));
        a.emplace_back("cursorbordercolor", PaletteHex("accent"));
        atlasDraws_.push_back([icons](cairo_t* cr) { DrawBrowserIcons(cr, icons, kIconSize); });
    }
    windowDraws_.push_back([r, playlist](cairo_t* cr) { DrawListArea(cr, r, playlist); });
    return true;
}

bool SkinBuilder::AddTemplate(const LayoutLine& line, std::string& why)
{
    // A template's numbers are its width and height. Only the width is bounded by the window,
    // because templates are drawn in the atlas and not placed in the window.
    int w = line.numbers[0];
    int h = line.numbers[1];
    if (w < 4 || h < 4 || w > layout_.width) {
        why = "a template is 4 pixels or more and no wider than the window";
        return false;
    }
    Attributes a{{"action", line.action + "_template"}, {"width", Int(w)}, {"height", Int(h)}};
    // The slider template takes a track picture and two 10-pixel-wide handle pictures, up and
    // over, in the atlas.
    if (line.action == "slider") {
        Rect track = Allocate(w, h);
        Rect up = Allocate(10, h);
        Rect over = Allocate(10, h);
        Put(a, "up", track.x, track.y);
        a.emplace_back("cursorwidth", "10");
        a.emplace_back("cursorheight", Int(h));
        Put(a, "cursorup", up.x, up.y);
        Put(a, "cursorover", over.x, over.y);
        atlasDraws_.push_back([track, up, over](cairo_t* cr) {
            // Clears the track's picture to white before drawing the track, so whatever was
            // painted there before does not show through.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, track.x, track.y, track.w, track.h);
            cairo_fill(cr);
            DrawFaderTrack(cr, track, false);
            DrawFaderHandle(cr, up, false, false);
            DrawFaderHandle(cr, over, false, true);
        });
    } else if (line.action == "button") {
        // Template buttons draw no label or icon; their attributes let the program draw its own
        // label text.
        ButtonLook look{"", "", "", 0, false};
        const std::pair<const char*, ButtonState> states[] = {{"up", ButtonState::Rest},
            {"over", ButtonState::Over}, {"down", ButtonState::Down}, {"sel", ButtonState::Selected},
            {"oversel", ButtonState::SelectedOver}, {"downsel", ButtonState::SelectedDown}};
        // Each of the six states gets its own atlas slot through Allocate, without the Picture
        // cache.
        for (const auto& [name, state] : states) {
            Rect at = Allocate(w, h);
            Put(a, name, at.x, at.y);
            atlasDraws_.push_back([at, look, state](cairo_t* cr) { DrawButton(cr, at, look, state); });
        }
        a.insert(a.end(),
            {{"showlabel", "YES"}, {"fontname", "arial"}, {"fontsize", "0"}, {"fontstyle", "bold"},
                {"fontcolor", PaletteHex("text")}, {"fontcolorpressed", PaletteHex("text")},
                {"fontcolorswitched", PaletteHex("white")}});
    } else if (line.action == "textarea") {
        a.insert(a.end(),
            {{"transparent", "NO"}, {"backcolor", PaletteHex("panel")}, {"fontcolor", PaletteHex("text")},
                {"fontname", "arial"}, {"fontsize", "0"}, {"fontalign", "CENTER"}});
    } else {
        why = "a template is slider, button or textarea";
        return false;
    }
    Element(std::move(a));
    return true;
}

Rect SkinBuilder::Picture(const std::string& key, int w, int h, std::function<void(cairo_t*, Rect)> draw)
{
    // The first request for a key allocates a slot and queues its drawing. Later requests with the
    // same key return that slot and drop their own draw function.
    auto found = pictures_.find(key);
    if (found != pictures_.end())
        return found->second;
    Rect at = Allocate(w, h);
    pictures_[key] = at;
    atlasDraws_.push_back([at, draw = std::move(draw)](cairo_t* cr) { draw(cr, at); });
    return at;
}

Rect SkinBuilder::Allocate(int w, int h)
{
    // Shelf packing: a picture that would pass the bitmap's right edge starts a new shelf below
    // the tallest picture of the current one. For example, with width 800, shelfX_ 780 and w 40,
    // the picture goes to x 0 on the next shelf.
    if (shelfX_ + w > layout_.width) {
        shelfY_ += shelfHeight_;
        shelfX_ = 0;
        shelfHeight_ = 0;
    }
    Rect r{shelfX_, shelfY_, w, h};
    shelfX_ += w;
    shelfHeight_ = std::max(shelfHeight_, h);
    // Keeps the bitmap's bottom in step with the open shelf, so the height is known before Build
    // finishes.
    atlasBottom_ = std::max(atlasBottom_, shelfY_ + shelfHeight_);
    return r;
}

bool SkinBuilder::AllocateStrip(int size, KnobArc arc, Rect& start, std::string& why)
{
    auto key = std::make_pair(size, static_cast<int>(arc));
    auto found = strips_.find(key);
    if (found != strips_.end()) {
        start = found->second;
        return true;
    }
    // perRow is how many frames of this size fit side by side. A bitmap 800 wide with 48-pixel
    // knobs gives 16.
    int perRow = layout_.width / size;
    // A strip may use at most two rows of frames.
    if (perRow * 2 < kKnobPositions) {
        why = "a knob of this size does not fit its strip in two rows of the bitmap";
        return false;
    }
    // A strip starts a fresh row at the left edge.
    shelfY_ += shelfHeight_;
    shelfX_ = 0;
    shelfHeight_ = 0;
    start = {0, shelfY_, size, size};
    // The number of rows is rounded up. The strip's full height is reserved by moving shelfY_ past
    // it, while shelfHeight_ stays 0, so the next Allocate starts a fresh shelf directly below the
    // strip.
    int rows = (kKnobPositions + perRow - 1) / perRow;
    shelfY_ += rows * size;
    atlasBottom_ = std::max(atlasBottom_, shelfY_);
    strips_[key] = start;
    atlasDraws_.push_back([start, perRow, arc](cairo_t* cr) {
        for (int frame = 0; frame < kKnobPositions; ++frame) {
            // Frames fill each row left to right, then continue on the next row at x 0.
            Rect r{(frame % perRow) * start.w, start.y + (frame / perRow) * start.h, start.w, start.h};
            DrawKnob(cr, r, StripPosition(frame), arc);
        }
    });
    return true;
}

std::string SkinBuilder::SkinXml() const
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<!-- Made by mixora-skingen from a layout description: edit that and regenerate, not this file. "
           "-->\n";
    xml += "<skin skinname=\"" + XmlEscape(layout_.skinName) + "\" screenwidth=\"" + Int(layout_.width)
        + "\" screenheight=\"" + Int(layout_.height) + "\">\n<window>\n";
    // Controls are written in the order they were recorded, each with its attributes in insertion
    // order. Every value is escaped.
    for (const Attributes& element : elements_) {
        xml += "  <control";
        for (const auto& [name, value] : element)
            xml += " " + name + "=\"" + XmlEscape(value) + "\"";
        xml += "/>\n";
    }
    xml += "</window>\n</skin>\n";
    return xml;
}

std::vector<uint32_t> SkinBuilder::Render(bool preview) const
{
    int width = BitmapWidth();
    int height = BitmapHeight();
    // RGB24 keeps each pixel in a 32-bit word whose top byte cairo leaves unused. The returned
    // words keep that layout.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    // Fixed text settings, so that the pictures do not depend on the desktop's font settings.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_DEFAULT);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // Below the window: white, so that unused corners of the picture rows stay plain.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Order matters. Window drawings go first; atlas pictures come next in their own area. Preview
    // drawings (handles, sample texts) go over the window last, and only when asked, so the skin's
    // own bitmap never contains them.
    for (const Draw& draw : windowDraws_)
        draw(cr);
    for (const Draw& draw : atlasDraws_)
        draw(cr);
    if (preview) {
        for (const Draw& draw : previewDraws_)
            draw(cr);
    }
    // The context is destroyed and the surface flushed before reading, so every drawing operation
    // has reached the pixel data.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    // Rows are copied one at a time because cairo's stride may be wider than width · 4 bytes. The
    // result is packed with no padding between rows.
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::copy(row, row + width, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    cairo_surface_destroy(surface);
    return pixels;
}

} // namespace skingen
