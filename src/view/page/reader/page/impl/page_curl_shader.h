#pragma once

#include <QByteArray>

// Start-up step "shader": loads the page-curl fragment program from the resource
// ":/assets/shaders/page_curl.frag" when the build carries it; empty otherwise (the page-curl
// turn then paints without it).
void loadPageCurlShader();
QByteArray pageCurlShader();
