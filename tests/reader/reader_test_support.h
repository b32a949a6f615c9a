#pragma once

#include "view/page/reader/reader_notices.h"

#include <QStringList>

#include <functional>

namespace readertest {

// Collects the reader's toasts while it lives.
class ToastCapture {
public:
    ToastCapture()
    {
        m_previous = setReaderToastHandler([this](const QString &message) { messages << message; });
    }
    ~ToastCapture() { setReaderToastHandler(m_previous); }
    ToastCapture(const ToastCapture &) = delete;
    ToastCapture &operator=(const ToastCapture &) = delete;

    QStringList messages;

private:
    std::function<void(const QString &)> m_previous;
};

} // namespace readertest
