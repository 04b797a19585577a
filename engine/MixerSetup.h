#pragma once

class CMixer;

// The mixer's settings at start-up, the same for the program and for every tool that renders a
// mix as the program does: 128 fader and crossfader steps, curve 50, deck A (input 0) on side A
// and deck B (input 1) on side B, the monitor mix in the middle and the decks off the headphones.
void ApplyStartMixerSettings(CMixer& mixer);
