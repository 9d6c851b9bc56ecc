#pragma once
// What the engine offers a session page for showing a remote screen: each check
// is a script expression that a page evaluates to true or false.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lunvo {

struct mediaCheck {
  std::string_view name;  // as the start-up line shows it
  std::string_view test;  // script expression, true when the page has it
};

// Codecs through Media Source Extensions (how a remote screen is usually
// streamed), then WebRTC.
inline constexpr std::array<mediaCheck, 6> mediaChecks{{
    {"H.264", R"(MediaSource.isTypeSupported('video/mp4; codecs="avc1.42E01E"'))"},
    {"VP8", R"(MediaSource.isTypeSupported('video/webm; codecs="vp8"'))"},
    {"VP9", R"(MediaSource.isTypeSupported('video/webm; codecs="vp9"'))"},
    {"AAC", R"(MediaSource.isTypeSupported('audio/mp4; codecs="mp4a.40.2"'))"},
    {"Opus", R"(MediaSource.isTypeSupported('audio/webm; codecs="opus"'))"},
    {"WebRTC", "typeof RTCPeerConnection === 'function'"},
}};

// A script whose value is JSON text: an object of every check's name and its
// answer, true or false (a check that throws, as without Media Source, is false).
std::string mediaProbeScript();

// The start-up line from the probe's answer, "media: H.264 yes, ..., WebRTC no";
// nothing when the answer is not an object with a true or false for every check.
std::optional<std::string> mediaLine(std::string_view answer);

}  // namespace lunvo
