#pragma once

#include "skin/ControlLooks.h"
#include "skin/LevelMeterModel.h"
#include "skin/ZUDCustomControl.h"

// A skinned level meter: lit from the bottom (or the left) in colours blended from the skin's
// low, middle and high colours, falling two pixels a refresh, with a peak line that holds.
class CVIMVUMeter : public ZUDCustomControl {
public:
    CVIMVUMeter(wxWindow* parent, int actionId);

    void ReadAttributes(skin::AttributeList& attributes) override;
    void Render() override;

    // A new reading of the mixer's meter; drawn at once.
    void SetLevel(float level);
    [[nodiscard]] const skin::LevelMeterModel& Model() const { return model_; }

private:
    skin::LevelMeterLook look_;
    skin::LevelMeterModel model_;
    wxBitmap lit_; // the whole meter lit, made at configuration
};
