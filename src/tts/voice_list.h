#pragma once

// Start-up step "tts_voices": once per process, follows the table tts_voice and reloads the voice
// list on every change. Stand-in until the voices exist: it only keeps the flag.
void initVoiceList();
