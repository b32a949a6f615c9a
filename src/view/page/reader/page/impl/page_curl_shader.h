#pragma once

#include <QByteArray>
#include <QString>

// Start-up step "shader": loads the page-curl fragment program from the resource
// ":/assets/shaders/page_curl.frag" when the build carries it; empty otherwise (the page-curl
// turn then paints without it) and a warning in the log.
void loadPageCurlShader();
void loadPageCurlShaderFrom(const QString &path);
QByteArray pageCurlShader();
