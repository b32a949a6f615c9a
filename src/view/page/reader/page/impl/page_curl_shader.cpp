#include "view/page/reader/page/impl/page_curl_shader.h"

#include <QFile>

namespace {
QByteArray g_shader;
}

void loadPageCurlShader()
{
    QFile f(QStringLiteral(":/assets/shaders/page_curl.frag"));
    if (f.open(QIODevice::ReadOnly))
        g_shader = f.readAll();
}

QByteArray pageCurlShader() { return g_shader; }
