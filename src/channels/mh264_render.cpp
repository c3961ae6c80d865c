/*
 * Reads a target's size through its virtual methods, taking null as 0 x 0.
 */
#include "channels/mh264_render.h"

void GetOutputSize(const TRenderTarget* target, int& width, int& height) {
    width = target ? target->OutputWidth() : 0;
    height = target ? target->OutputHeight() : 0;
}
