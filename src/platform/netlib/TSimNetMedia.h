// Real footage for the simulated devices: a media file's H.264 video as Annex-B access
// units (an MP4's stream through the h264_mp4toannexb filter), starting at a key frame.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/video/TH264TestPattern.h"

namespace netlib {

// At most this many access units are kept from one file.
constexpr size_t kMaxMediaPackets = 3000;

// The packets of the file's first H.264 stream; nullptr with Error set when the file cannot
// be read, holds no H.264 video or no key frame. Only raw H.264 and the MP4 family of
// containers are opened, and only as local files.
std::shared_ptr<const video::TH264PacketList> LoadH264Media(const std::string& fileName, std::string& error);

// A copy of the packets whose key frames lack their picture parameter sets (NAL type 8).
video::TH264PacketList StripPictureParameterSets(const video::TH264PacketList& packets);

}  // namespace netlib
