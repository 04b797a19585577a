#include "effects/CEffect.h"

void CEffect::GetName(char*)
{ }

void* CEffect::GetEditor()
{
    return nullptr;
}

void CEffect::OpenEditor()
{ }

// The switch-on mark is published before the active flag, so that a Process that sees the
// effect on also sees the mark.
void CEffect::Enable()
{
    if (!active_.load(std::memory_order_relaxed))
        switchedOn_.store(true, std::memory_order_release);
    active_.store(true, std::memory_order_release);
}

void CEffect::Disable()
{
    active_.store(false, std::memory_order_release);
}

void CEffect::Reset()
{ }

void CEffect::Process(float*, int, float)
{ }

int CEffect::GetParameterCount()
{
    return 0;
}

int CEffect::GetParameterText(int, char*, char*, char*)
{
    return 0;
}

int CEffect::GetParameter(int)
{
    return 0;
}

void CEffect::SetParameter(int, int)
{ }

void CEffect::Idle()
{ }

void CEffect::Reserved13(int, int)
{ }

void CEffect::Reserved14()
{ }
