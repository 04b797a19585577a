/*
 * Sorts each parsed skin element by its classified kind into one of three template slots; TakeFrom
 * walks the document in order, so the last template of each kind wins and other elements are
 * ignored.
 */
#include "skin/SkinTemplates.h"

#include "skin/SkinElements.h"

namespace skin {

void SkinTemplates::TakeFrom(const SkinDocument& document)
{
    for (const SkinElement& element : document.elements)
        (void)Take(element);
}

bool SkinTemplates::Take(const SkinElement& element)
{
    switch (ClassifyElement(element).kind) {
    case ElementKind::SliderTemplate:
        slider_ = element.attributes;
        return true;
    case ElementKind::ButtonTemplate:
        button_ = element.attributes;
        return true;
    case ElementKind::TextAreaTemplate:
        textArea_ = element.attributes;
        return true;
    default:
        return false;
    }
}

} // namespace skin
