/*
 * RAII helpers that divert two process-wide outlets, the reader's toasts and Qt's URL opening,
 * into string lists a test can inspect.
 */
#pragma once

#include "view/page/reader/reader_notices.h"

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace readertest {

// Collects the reader's toasts while it lives.
class ToastCapture {
public:
    // Captures can nest, but must end in reverse order, since each puts back the handler it found.
    ToastCapture()
    {
        m_previous = setReaderToastHandler([this](const QString &message) { messages << message; });
    }
    ~ToastCapture() { setReaderToastHandler(m_previous); }
    // The installed handler holds `this`, so a copy would restore the handler twice.
    ToastCapture(const ToastCapture &) = delete;
    ToastCapture &operator=(const ToastCapture &) = delete;

    QStringList messages;

private:
    std::function<void(const QString &)> m_previous;
};

// Takes the addresses the program hands to the system browser.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    BrowserCatcher()
    {
        // Qt calls the slot by its name, "open", so it must stay a slot of a Q_OBJECT class.
        for (const char *scheme : { "http", "https", "file", "javascript", "mailto" })
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~BrowserCatcher() override
    {
        for (const char *scheme : { "http", "https", "file", "javascript", "mailto" })
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url.toString(); }
};

} // namespace readertest
