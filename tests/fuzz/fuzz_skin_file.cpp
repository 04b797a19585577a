// Feeds arbitrary bytes to the skin file reader as an XML document, then reads every element the
// way the loader does: classified, kept as a template, or read as its control kind's look, with
// the look's pictures clipped to a small bitmap.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "skin/ControlLooks.h"
#include "skin/SkinElements.h"
#include "skin/SkinFile.h"
#include "skin/SkinTemplates.h"

namespace {

constexpr int kBitmapWidth = 64, kBitmapHeight = 48;

void ClipUp(const skin::ControlBounds& bounds, skin::PicturePosition up)
{
    (void)skin::ClipPicture(up.x, up.y, bounds.width, bounds.height, kBitmapWidth, kBitmapHeight);
}

void ReadElement(const skin::SkinElement& element, skin::SkinTemplates& templates)
{
    const skin::ElementUse use = skin::ClassifyElement(element);
    if (templates.Take(element))
        return;
    if (use.kind == skin::ElementKind::BigTab) {
        (void)skin::ReadTabLook(element.attributes);
        return;
    }
    const skin::ControlLook look = skin::ReadControlLook(use.control, element.attributes);
    std::visit(
        [](const auto& kind) {
            if constexpr (requires { kind.up; })
                ClipUp(kind.bounds, kind.up);
        },
        look);
    if (const auto* slider = std::get_if<skin::SliderLook>(&look))
        (void)skin::ClipPicture(slider->cursorUp.x, slider->cursorUp.y, slider->cursorWidth,
            slider->cursorHeight, kBitmapWidth, kBitmapHeight);
    skin::AttributeList copy = element.attributes;
    (void)copy.Boolean("isswitch");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto document = skin::ReadSkinText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document)
        return 0;
    skin::SkinTemplates templates;
    for (const skin::SkinElement& element : document->elements)
        ReadElement(element, templates);
    return 0;
}
