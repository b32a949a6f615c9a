#pragma once

// Development builds (CMake Debug) log everything, also to the console, and never start the
// crash reporter; shipped builds log from Info up.
#ifdef FOLIMO_DEVELOPMENT_BUILD
inline constexpr bool isDevelopmentBuild = true;
#else
inline constexpr bool isDevelopmentBuild = false;
#endif
