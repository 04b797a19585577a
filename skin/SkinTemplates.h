#pragma once

#include "skin/SkinAttributes.h"
#include "skin/SkinFile.h"

namespace skin {

// The three templates for controls built at run time (the effect parameter controls of the mixer
// channels): each keeps the attributes of the last skin element that gave it, across skin loads;
// a skin without a template element leaves the previous template in place.
class SkinTemplates {
public:
    // Takes every template element of `document` in order (a later one replaces an earlier one).
    void TakeFrom(const SkinDocument& document);
    // Takes one element when it is a template; false (nothing changed) when it is not.
    bool Take(const SkinElement& element);

    // Empty until a skin gives the template. Callers copy a template, set what they need on the
    // copy (`width`, `fontalign`...) and apply the copy like a skin element.
    [[nodiscard]] const AttributeList& Slider() const { return slider_; }
    [[nodiscard]] const AttributeList& Button() const { return button_; }
    [[nodiscard]] const AttributeList& TextArea() const { return textArea_; }

private:
    AttributeList slider_;
    AttributeList button_;
    AttributeList textArea_;
};

} // namespace skin
