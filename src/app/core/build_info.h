#pragma once

// Development builds (CMake Debug) log everything, also to the console, and never start the
// crash reporter; shipped builds log from Info up.
#ifdef FOLIMO_DEVELOPMENT_BUILD
inline constexpr bool isDevelopmentBuild = true;
#else
inline constexpr bool isDevelopmentBuild = false;
#endif

// The application's version and build number ("1.0.0+1" together).
inline constexpr const char *appVersion = "1.0.0";
inline constexpr const char *appBuildNumber = "1";

// The maker's service addresses, set by the build; empty ones are never contacted.
namespace buildaddress {
inline constexpr const char *updateUrl = FOLIMO_UPDATE_URL;
inline constexpr const char *updateMirrorUrl = FOLIMO_UPDATE_MIRROR_URL;
inline constexpr const char *usageUrl = FOLIMO_USAGE_URL;
inline constexpr const char *usageToken = FOLIMO_USAGE_TOKEN;
inline constexpr const char *websiteUrl = FOLIMO_WEBSITE_URL;
inline constexpr const char *qqGroupUrl = FOLIMO_QQ_GROUP_URL;
inline constexpr const char *wechatQrUrl = FOLIMO_WECHAT_QR_URL;
inline constexpr const char *xiaohongshuUrl = FOLIMO_XIAOHONGSHU_URL;
inline constexpr const char *supportEmail = FOLIMO_SUPPORT_EMAIL;
} // namespace buildaddress
