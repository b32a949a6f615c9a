#include "tts/voice_list.h"

void initVoiceList()
{
    static bool started = false;
    if (started)
        return;
    started = true;
}
