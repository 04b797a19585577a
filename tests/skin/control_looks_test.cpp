/*
 * Tests the skin's attribute readers, which turn a control's string attributes into bounds,
 * per-state picture positions, fonts, colours and one look per control kind, along with the
 * picture clipper and the constant-opacity pixel blend. Each test builds an AttributeList with the
 * Attributes helper, passes it to one Read function and checks the clamped or defaulted fields.
 * Oversized, negative and int-overflowing strings are checked against the kMax limits, so any skin
 * file yields bounded values.
 */
#include <climits>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "skin/ControlLooks.h"
#include "skin/PixelBlend.h"

using namespace skin;

namespace {

// Builds an AttributeList from literal name/value pairs in the given order, so each test can state
// a control's attributes inline.
AttributeList Attributes(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    AttributeList list;
    for (const auto& [name, value] : pairs)
        list.Add(name, value);
    return list;
}

} // namespace

TEST(ControlLooks, BoundsAreBoundedAndBadSizesDrawNothing)
{
    // One row per width/height pair: the values ReadBounds should clamp them to, and whether the
    // control is still drawn.
    struct Case {
        const char* width;
        const char* height;
        int boundedWidth, boundedHeight;
        bool drawable;
    };
    // Widths below 1 are raised to 1 and sides above 16384 are lowered to it. Any size that needed
    // clamping, or a missing width, leaves the control undrawable. "99999999999999" is too large
    // for an int and still ends at the cap.
    const Case cases[] = {
        {"30", "20", 30, 20, true},
        {"1", "16384", 1, 16384, true},
        {"0", "20", 1, 20, false},
        {"30", "16385", 30, 16384, false},
        {"-5", "99999999999999", 1, 16384, false},
        {nullptr, "20", 1, 20, false},
    };
    for (const Case& c : cases) {
        // The width is added only when the row gives one, so the nullptr row checks the
        // missing-attribute default of 1.
        AttributeList list = Attributes({{"action", "decka_cue"}, {"height", c.height}});
        if (c.width)
            list.Add("width", c.width);
        const ControlBounds bounds = ReadBounds(list);
        EXPECT_EQ(bounds.width, c.boundedWidth) << c.width;
        EXPECT_EQ(bounds.height, c.boundedHeight) << c.height;
        EXPECT_EQ(bounds.drawable, c.drawable) << c.width << " " << c.height;
    }
    // Positions clamp to plus or minus kMaxSkinSide, both for a value too large for an int and for
    // 20000.
    const ControlBounds far = ReadBounds(Attributes({{"posx", "-99999999999"}, {"posy", "20000"}}));
    EXPECT_EQ(far.x, -kMaxSkinSide);
    EXPECT_EQ(far.y, kMaxSkinSide);
}

TEST(ControlLooks, BadSizeIsReportedOncePerAction)
{
    const AttributeList bad = Attributes({{"action", "deckb_cue"}, {"width", "0"}, {"height", "5"}});
    // The same bad control is read twice while stderr is captured. The report must name its
    // action, and find equalling rfind shows the name appears only once.
    testing::internal::CaptureStderr();
    (void)ReadBounds(bad);
    (void)ReadBounds(bad);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("deckb_cue"), std::string::npos) << report;
    EXPECT_EQ(report.find("deckb_cue"), report.rfind("deckb_cue")) << report;
}

TEST(ControlLooks, ButtonPicturesFollowTheDefaultChain)
{
    // With no per-state attributes, all six state pictures fall back to posx/posy, the font is
    // Arial at size 6 and no font colour is set.
    const ButtonLook plain
        = ReadButtonLook(Attributes({{"posx", "10"}, {"posy", "20"}, {"width", "5"}, {"height", "5"}}));
    for (const PicturePosition& p :
        {plain.up, plain.over, plain.down, plain.sel, plain.overSel, plain.downSel})
        EXPECT_EQ(p, (PicturePosition{10, 20}));
    EXPECT_FALSE(plain.isSwitch);
    EXPECT_FALSE(plain.fontColour.valid);
    EXPECT_EQ(plain.font, (FontSpec{"Arial", 6}));

    // Fallback chain traced: up takes upx 100 with posy 20; over keeps up's x and takes overy 300;
    // down takes downx 400 with over's y; sel takes posx 10 with sely 500; overSel takes overselx
    // 600 with sel's y; downSel copies overSel. Here "times" reads as Times New Roman and fontsize
    // 0 as 8.
    const ButtonLook chained = ReadButtonLook(Attributes({{"posx", "10"}, {"posy", "20"}, {"upx", "100"},
        {"overy", "300"}, {"downx", "400"}, {"sely", "500"}, {"overselx", "600"}, {"isswitch", "yes"},
        {"showlabel", "YES"}, {"fontcolorpressed", "#00ff00"}, {"fontname", "times"}, {"fontsize", "0"}}));
    EXPECT_EQ(chained.up, (PicturePosition{100, 20}));
    EXPECT_EQ(chained.over, (PicturePosition{100, 300}));
    EXPECT_EQ(chained.down, (PicturePosition{400, 300}));
    EXPECT_EQ(chained.sel, (PicturePosition{10, 500}));
    EXPECT_EQ(chained.overSel, (PicturePosition{600, 500}));
    EXPECT_EQ(chained.downSel, (PicturePosition{600, 500}));
    EXPECT_TRUE(chained.isSwitch);
    EXPECT_TRUE(chained.showLabel);
    EXPECT_EQ(chained.fontColourPressed, (Colour{0, 255, 0, true}));
    EXPECT_EQ(chained.font, (FontSpec{"Times New Roman", 8}));

    // Picture coordinates clamp to plus or minus kMaxPicturePosition, a limit separate from the
    // bounds.
    const ButtonLook huge = ReadButtonLook(Attributes({{"upx", "-99999999999"}, {"upy", "99999999999"}}));
    EXPECT_EQ(huge.up, (PicturePosition{-kMaxPicturePosition, kMaxPicturePosition}));
}

TEST(ControlLooks, KnobSizeForcesWidthAndHeight)
{
    // A nonzero size makes the slider a knob and replaces both width and height. Here aliasing 0
    // reads as 1, rotation 100 as 270 and cursoralpha 9 as 255.
    const SliderLook knob = ReadSliderLook(Attributes(
        {{"action", "deckb_gain"}, {"width", "200"}, {"height", "10"}, {"size", "48"}, {"radius", "20"},
            {"positions", "64"}, {"aliasing", "0"}, {"rotation", "100"}, {"cursoralpha", "9"}}));
    EXPECT_TRUE(knob.isKnob);
    EXPECT_EQ(knob.bounds.width, 48);
    EXPECT_EQ(knob.bounds.height, 48);
    EXPECT_TRUE(knob.bounds.drawable);
    EXPECT_EQ(knob.radius, 20);
    EXPECT_EQ(knob.positions, 64);
    EXPECT_EQ(knob.aliasing, 1);
    EXPECT_EQ(knob.rotation, 270);
    EXPECT_EQ(knob.cursorAlpha, 255);

    // Size 0 gives a fader, horizontal because 200 exceeds 10. Radius and positions stay 0 on a
    // fader, while cursoralpha 10 and rotation 300 are kept as given. upx 3 reaches over.x through
    // the fallback chain.
    const SliderLook fader = ReadSliderLook(Attributes({{"width", "200"}, {"height", "10"}, {"size", "0"},
        {"radius", "20"}, {"positions", "64"}, {"cursoralpha", "10"}, {"rotation", "300"}, {"cursorupx", "7"},
        {"cursorupy", "8"}, {"cursorwidth", "12"}, {"upx", "3"}}));
    EXPECT_FALSE(fader.isKnob);
    EXPECT_TRUE(fader.horizontal);
    EXPECT_EQ(fader.bounds.width, 200);
    EXPECT_EQ(fader.radius, 0) << "knob attributes are read for knobs only";
    EXPECT_EQ(fader.positions, 0);
    EXPECT_EQ(fader.cursorAlpha, 10);
    EXPECT_EQ(fader.rotation, 300);
    EXPECT_EQ(fader.cursorOver, (PicturePosition{7, 8}));
    EXPECT_EQ(fader.cursorWidth, 12);
    EXPECT_EQ(fader.over.x, 3);

    // Upper caps for every field: size goes to kMaxSkinSide, which leaves the bounds undrawable;
    // positions to kMaxStripPictures, aliasing to kMaxAliasing, cursoralpha to 255 and rotation to
    // 3600. Negative spacing and radius become 0.
    const SliderLook hostile = ReadSliderLook(Attributes({{"size", "99999999999"},
        {"positions", "99999999999"}, {"spacebetweenpositions", "-50"}, {"aliasing", "99999999999"},
        {"cursoralpha", "1000"}, {"rotation", "99999999999"}, {"radius", "-3"}}));
    EXPECT_EQ(hostile.bounds.width, kMaxSkinSide);
    EXPECT_FALSE(hostile.bounds.drawable);
    EXPECT_EQ(hostile.positions, kMaxStripPictures);
    EXPECT_EQ(hostile.spaceBetweenPositions, 0);
    EXPECT_EQ(hostile.aliasing, kMaxAliasing);
    EXPECT_EQ(hostile.cursorAlpha, 255);
    EXPECT_EQ(hostile.rotation, 3600);
    EXPECT_EQ(hostile.radius, 0);
}

TEST(ControlLooks, OtherKinds)
{
    // backcolor with a leading '#' parses, while fontcolor without one is left invalid. The label
    // uses the shared DefaultControlFont.
    const TextLabelLook label = ReadTextLabelLook(Attributes({{"posx", "4"}, {"posy", "5"},
        {"fontalign", "center"}, {"transparent", "Yes"}, {"backcolor", "#ff0000"}, {"fontcolor", "ff0000"}}));
    EXPECT_EQ(label.up, (PicturePosition{4, 5}));
    EXPECT_EQ(label.align, Alignment::Center);
    EXPECT_TRUE(label.transparent);
    EXPECT_EQ(label.backColour, (Colour{255, 0, 0, true}));
    EXPECT_FALSE(label.fontColour.valid);
    EXPECT_EQ(label.font, DefaultControlFont());

    // lineheight 4 reads as 17, 5 is kept, and a value too large for an int caps at kMaxSkinSide.
    const PlaylistLook list = ReadPlaylistLook(Attributes({{"lineheight", "4"}, {"upx", "9"}}));
    EXPECT_EQ(list.lineHeight, 17);
    EXPECT_EQ(list.over.x, 9);
    EXPECT_EQ(ReadPlaylistLook(Attributes({{"lineheight", "5"}})).lineHeight, 5);
    EXPECT_EQ(ReadPlaylistLook(Attributes({{"lineheight", "99999999999"}})).lineHeight, kMaxSkinSide);

    // down falls back to over (2) and sel to posx (1). The icon keeps iconx -7, and its missing y
    // defaults to -1.
    const BrowserLook browser = ReadBrowserLook(Attributes({{"posx", "1"}, {"overx", "2"}, {"iconx", "-7"}}));
    EXPECT_EQ(browser.down.x, 2);
    EXPECT_EQ(browser.sel.x, 1);
    EXPECT_EQ(browser.icon, (PicturePosition{-7, -1}));
    EXPECT_EQ(browser.font, (FontSpec{"Arial", 6}));

    const LevelMeterLook meter
        = ReadLevelMeterLook(Attributes({{"width", "50"}, {"height", "8"}, {"colorhigh", "#0000ff"}}));
    EXPECT_TRUE(meter.horizontal);
    EXPECT_EQ(meter.colourHigh, (Colour{0, 0, 255, true}));
    EXPECT_FALSE(ReadLevelMeterLook(Attributes({{"width", "8"}, {"height", "8"}})).horizontal);

    const WaveformLook wave = ReadWaveformLook(
        Attributes({{"beatdiffvisible", "yes"}, {"beatdiffx", "3"}, {"cuecolor", "#010203"}}));
    EXPECT_TRUE(wave.beatDiffVisible);
    EXPECT_EQ(wave.beatDiffX, 3);
    EXPECT_EQ(wave.cueColour, (Colour{1, 2, 3, true}));

    const TabLook tab = ReadTabLook(Attributes({{"posx", "10"}, {"width", "800"}, {"height", "200"},
        {"bordercolor", "#ffffff"}, {"transparent", "YES"}}));
    EXPECT_TRUE(tab.bounds.drawable);
    EXPECT_TRUE(tab.transparent);
    EXPECT_TRUE(tab.borderColour.valid);

    // ReadControlLook picks the look type from ControlKind; DropDownList shares TextLabelLook and
    // None gives monostate.
    EXPECT_TRUE(std::holds_alternative<DropZoneLook>(ReadControlLook(ControlKind::DropZone, {})));
    EXPECT_TRUE(std::holds_alternative<TextLabelLook>(ReadControlLook(ControlKind::DropDownList, {})));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ReadControlLook(ControlKind::None, {})));
}

TEST(ControlLooks, PicturesAreClippedToTheBitmap)
{
    struct Case {
        int x, y, width, height;
        std::optional<PictureCopy> copy;
    };
    const int bitmapWidth = 100, bitmapHeight = 50;
    // Clipping against a 100x50 bitmap: -5,-10 at 20x20 copies from 0,0, skips 5 and 10 pixels of
    // the picture and leaves 15 by 10. Pictures wholly outside, or of zero width, give no copy. In
    // the INT_MAX and INT_MIN rows, sums of position and size must not wrap into a copy, while
    // -10,-10 at INT_MAX covers the whole bitmap.
    const Case cases[] = {
        {10, 10, 20, 20, PictureCopy{10, 10, 0, 0, 20, 20}},
        {-5, -10, 20, 20, PictureCopy{0, 0, 5, 10, 15, 10}},
        {90, 40, 20, 20, PictureCopy{90, 40, 0, 0, 10, 10}},
        {-20, 0, 20, 20, std::nullopt},
        {100, 0, 20, 20, std::nullopt},
        {0, 0, 0, 20, std::nullopt},
        {-kMaxPicturePosition, -kMaxPicturePosition, kMaxSkinSide, kMaxSkinSide, std::nullopt},
        {-10, -10, INT_MAX, INT_MAX, PictureCopy{0, 0, 10, 10, 100, 50}},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, std::nullopt},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClipPicture(c.x, c.y, c.width, c.height, bitmapWidth, bitmapHeight), c.copy)
            << c.x << "," << c.y;
}

TEST(PixelBlend, ConstantOpacityRoundsToTheNearestValue)
{
    struct Case {
        uint8_t picture, under;
        int alpha;
        uint8_t expected;
    };
    // Rounding to nearest traced: 255 over 0 at alpha 128 gives 128; 0 over 255 gives 255·127/255
    // = 127; 0 over 200 gives 99.6, so 100. Alpha 300 acts as 255, leaving the picture's 10, and
    // -5 acts as 0, leaving the 20 beneath.
    for (const Case& c : {Case{255, 0, 255, 255}, Case{255, 0, 0, 0}, Case{255, 0, 128, 128},
             Case{0, 255, 128, 127}, Case{0, 200, 128, 100}, Case{255, 255, 77, 255}, Case{10, 20, 300, 10},
             Case{10, 20, -5, 20}}) {
        SCOPED_TRACE(c.alpha);
        // Only the first three bytes form the blended pixel. Bytes 1, 2 and 3 sit beside it and
        // must stay unchanged.
        uint8_t target[6] = {c.under, c.under, c.under, 1, 2, 3};
        const uint8_t picture[3] = {c.picture, c.picture, c.picture};
        skin::BlendConstantAlpha(target, 6, picture, 3, 1, 1, c.alpha);
        EXPECT_EQ(target[0], c.expected);
        EXPECT_EQ(target[2], c.expected);
        EXPECT_EQ(target[3], 1) << "the pixel beside is not touched";
    }
}
