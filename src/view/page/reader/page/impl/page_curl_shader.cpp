#include "view/page/reader/page/impl/page_curl_shader.h"

#include <QFile>

namespace {
QByteArray g_shader;
}

// The resource lives in a static library: its registration must be pulled in by hand.
static void initShaderAssets() { Q_INIT_RESOURCE(assets); }

void loadPageCurlShader()
{
    initShaderAssets();
    QFile f(QStringLiteral(":/assets/shaders/page_curl.frag"));
    if (f.open(QIODevice::ReadOnly))
        g_shader = f.readAll();
}

QByteArray pageCurlShader() { return g_shader; }
