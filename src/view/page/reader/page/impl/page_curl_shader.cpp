#include "view/page/reader/page/impl/page_curl_shader.h"

#include "app/core/logger.h"

#include <QFile>

namespace {
QByteArray g_shader;
}

// The resource lives in a static library: its registration must be pulled in by hand.
static void initShaderAssets() { Q_INIT_RESOURCE(assets); }

void loadPageCurlShader() { loadPageCurlShaderFrom(QStringLiteral(":/assets/shaders/page_curl.frag")); }

void loadPageCurlShaderFrom(const QString &path)
{
    initShaderAssets();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A build without the program still starts; the page curl then paints without it.
        g_shader.clear();
        Logger::get(QStringLiteral("app")).warning(QStringLiteral("page-curl shader missing: ") + path);
        return;
    }
    g_shader = f.readAll();
}

QByteArray pageCurlShader() { return g_shader; }
