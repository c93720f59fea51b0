#pragma once

#include <string_view>

// The "type" of every frame of the agent protocol: the one home of these names
// for the browser, the viewer and the companion's hub.
namespace Trellik::FrameType {

// A browser's greeting and the hub's answer.
inline constexpr std::string_view Hello = "hello";
inline constexpr std::string_view Welcome = "welcome";
// An agent's command and its answer.
inline constexpr std::string_view Call = "call";
inline constexpr std::string_view Result = "result";
// Events of a page.
inline constexpr std::string_view Page = "page";
inline constexpr std::string_view Console = "console";
inline constexpr std::string_view Viewport = "viewport";
inline constexpr std::string_view Network = "network";
inline constexpr std::string_view Tabs = "tabs";
// The screencast's pictures and the viewer's acknowledgement of each.
inline constexpr std::string_view ScreencastFrame = "screencast_frame";
inline constexpr std::string_view ScreencastAck = "screencast_ack";
// A viewer's requests to the hub and the hub's list of browsers.
inline constexpr std::string_view List = "list";
inline constexpr std::string_view Subscribe = "subscribe";
inline constexpr std::string_view Unsubscribe = "unsubscribe";
inline constexpr std::string_view Browsers = "browsers";
// The hub's word about the agent that drives a browser.
inline constexpr std::string_view Agent = "agent";

} // namespace Trellik::FrameType
