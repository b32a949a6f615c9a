#pragma once

#include "data/database/rows.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

// The host an HTTP voice's address sends texts to ("-" when it has none), as the page shows it.
QString voiceHostText(const QString &url);

// The rows of the speech-engine page: a title row before each group (system, uncategorized, the
// user's own groups) and a row per voice. Thousands of engine voices make thousands of rows, so
// they are model rows drawn by a delegate, not widgets.
class VoiceListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { VoiceIdRole = Qt::UserRole + 1, IsGroupRole, IsHttpRole };

    using QAbstractListModel::QAbstractListModel;
    // Builds the rows of the voices (in their order) anew.
    void setVoices(const QList<TTSVoice> &voices);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The row of the voice with that id, or an invalid index.
    QModelIndex indexOfVoice(const QString &id) const;

private:
    struct Row {
        QString text;
        QString id; // empty for a group title
        QString tooltip;
        bool http = false;
    };
    QList<Row> m_rows;
};

// The actions a voice row offers at its end: try for every voice, edit and delete for the
// user's HTTP voices.
enum class VoiceAction { tryVoice, edit, remove };

// Draws a row (a bold group title, or the voice's text with its action icons) and reports a
// click on an icon.
class VoiceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kRowHeight = 36;
    static constexpr int kIconBox = 28;

    // The actions of the row, in their order from the start of the icon area.
    static QList<VoiceAction> actionsOf(const QModelIndex &index);
    // Where an action's icon lies in a row of that rectangle.
    static QRect actionRect(const QRect &row, const QModelIndex &index, VoiceAction action);
    // A picker's rows: no action icons, a check mark at the chosen voice.
    void setPicker(const QString &currentId);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    void actionTriggered(const QString &voiceId, VoiceAction action);

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QList<VoiceAction> shownActions(const QModelIndex &index) const;

    bool m_picker = false;
    QString m_current;
};

// The voice picker of the listening page: every voice in one list (the interface language's
// first), the chosen one checked; a click on a voice calls `chosen` with its id and closes.
class VoicePicker : public QWidget {
    Q_OBJECT
public:
    VoicePicker(const QList<TTSVoice> &voices, const QString &currentId, std::function<void(const QString &)> chosen,
                QWidget *parent = nullptr);
    QListView *view() const { return m_view; }
    VoiceListModel *model() const { return m_model; }

private:
    QListView *m_view;
    VoiceListModel *m_model;
};
