#include "view/page/reader/reader_panels.h"

namespace {

struct Registered {
    const void *host = nullptr;
    ReaderPanelShowFunction show;
};

Registered &registered()
{
    static Registered r;
    return r;
}

std::function<void()> &selectionMenuCloser()
{
    static std::function<void()> closer;
    return closer;
}

} // namespace

void registerReaderPanelShowFunction(const void *host, ReaderPanelShowFunction show)
{
    registered() = Registered{ host, std::move(show) };
}

void unregisterReaderPanelShowFunction(const void *host)
{
    if (registered().host == host)
        registered() = Registered{};
}

void showReaderPanel(const ReaderPanelRequest &request)
{
    // A copy: the host may register anew while it shows the panel.
    const ReaderPanelShowFunction show = registered().show;
    if (show)
        show(request);
}

void closeSelectionMenu()
{
    if (const auto &closer = selectionMenuCloser())
        closer();
}

void setSelectionMenuCloser(std::function<void()> closer) { selectionMenuCloser() = std::move(closer); }
