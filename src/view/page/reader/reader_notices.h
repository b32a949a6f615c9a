#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Toasts of the reader's core code. The reader's widgets route them to the app's toast; without
// a handler (tests of the core) the message is only logged.
void readerToast(const QString &message);
// Replaces the handler; returns the previous one so a test can put it back.
std::function<void(const QString &)> setReaderToastHandler(std::function<void(const QString &)> handler);

// Runs an event handler, slot or timer action of the reader: an error is logged with its trace
// on the logger and shown as the toast "操作失败: <error>" / "Action failed: <error>". Never throws;
// gives whether the action ran through.
bool runReaderAction(const QString &loggerName, const QString &what, const std::function<void()> &action);

// A process-wide boolean state that views watch.
class ReaderFlag : public QObject {
    Q_OBJECT
public:
    bool value() const { return m_value; }
    // Tells the watchers only when the value changes.
    void set(bool value);

Q_SIGNALS:
    void changed(bool value);

private:
    bool m_value = false;
};

// The top bar and the bottom area are shown over the page.
ReaderFlag &readerMenuVisible();
// A reader panel is shown by the panel host.
ReaderFlag &readerPanelVisible();
