#include "tts/ui/voice_list_view.h"

#include "i18n/locale_settings.h"
#include "theme/kit_theme.h"
#include "tts/http_voice.h"
#include "tts/voice_list.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"

#include <QHash>
#include <QLabel>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QUrl>

namespace {

QString groupTitle(const QString &group)
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    if (group == QLatin1String(kSystemVoiceGroup))
        return tr->keyText("tts_engine_system");
    if (group == QLatin1String(kUncategorizedVoiceGroup))
        return tr->keyText("tts_engine_uncategorized");
    return group;
}

// Header values (API keys) are shown masked.
QString maskedHeaders(const std::optional<QString> &params)
{
    try {
        QStringList parts;
        for (const auto &[name, value] : parseHttpVoiceParams(params).headers)
            parts << name + QStringLiteral(": ") + QString(std::min<qsizetype>(value.size(), 8), u'•');
        return parts.join(QStringLiteral(", "));
    } catch (const std::exception &) {
        return QString();
    }
}

QString iconName(VoiceAction action)
{
    switch (action) {
    case VoiceAction::tryVoice: return QStringLiteral("play_arrow");
    case VoiceAction::edit: return QStringLiteral("edit");
    case VoiceAction::remove: return QStringLiteral("delete");
    }
    return QString();
}

} // namespace

QString voiceHostText(const QString &url)
{
    const QString host = QUrl(url.trimmed()).host();
    return host.isEmpty() ? QStringLiteral("-") : host;
}

// ---- VoiceListModel ----

void VoiceListModel::setVoices(const QList<TTSVoice> &voices)
{
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(voices.size() + 4);
    QString group;
    bool first = true;
    // Thousands of voices share a hundred locales: each name is looked up once.
    QHash<QString, QString> localeNames;
    for (const TTSVoice &voice : voices) {
        const QString g = voice.group.value_or(QString());
        if (first || g != group) {
            group = g;
            first = false;
            m_rows.append(Row { groupTitle(g), QString(), QString(), false });
        }
        Row row;
        row.id = voice.id;
        row.text = voice.name;
        if (voice.locale && !voice.locale->isEmpty()) {
            auto name = localeNames.constFind(*voice.locale);
            if (name == localeNames.constEnd())
                name = localeNames.insert(*voice.locale, localeDisplayName(*voice.locale));
            row.text += QStringLiteral(" · ") + *name;
        }
        row.http = isHttpVoice(voice);
        if (row.http) {
            row.text += QStringLiteral(" · ") + voiceHostText(*voice.url);
            row.tooltip = maskedHeaders(voice.params);
        }
        m_rows.append(row);
    }
    endResetModel();
}

int VoiceListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant VoiceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole: return row.text;
    case Qt::ToolTipRole: return row.tooltip.isEmpty() ? QVariant() : QVariant(row.tooltip);
    case VoiceIdRole: return row.id;
    case IsGroupRole: return row.id.isEmpty();
    case IsHttpRole: return row.http;
    default: return {};
    }
}

QModelIndex VoiceListModel::indexOfVoice(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id && !id.isEmpty())
            return index(i);
    return {};
}

// ---- VoiceRowDelegate ----

QList<VoiceAction> VoiceRowDelegate::actionsOf(const QModelIndex &index)
{
    if (index.data(VoiceListModel::IsGroupRole).toBool())
        return {};
    if (index.data(VoiceListModel::IsHttpRole).toBool())
        return { VoiceAction::tryVoice, VoiceAction::edit, VoiceAction::remove };
    return { VoiceAction::tryVoice };
}

QRect VoiceRowDelegate::actionRect(const QRect &row, const QModelIndex &index, VoiceAction action)
{
    const QList<VoiceAction> actions = actionsOf(index);
    const qsizetype at = actions.indexOf(action);
    if (at < 0)
        return {};
    const int left = row.right() + 1 - int(actions.size() - at) * kIconBox;
    return QRect(left, row.top() + (row.height() - kIconBox) / 2, kIconBox, kIconBox);
}

void VoiceRowDelegate::setPicker(const QString &currentId)
{
    m_picker = true;
    m_current = currentId;
}

QList<VoiceAction> VoiceRowDelegate::shownActions(const QModelIndex &index) const
{
    return m_picker ? QList<VoiceAction>() : actionsOf(index);
}

QSize VoiceRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void VoiceRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const KitColorScheme &c = currentAppTheme().colors;
    painter->save();
    const bool group = index.data(VoiceListModel::IsGroupRole).toBool();
    if (!group && (option.state & QStyle::State_MouseOver))
        painter->fillRect(option.rect, c.accent);
    QFont font = option.font;
    font.setBold(group);
    painter->setFont(font);
    painter->setPen(group ? c.foreground : (option.state & QStyle::State_MouseOver ? c.accentForeground : c.foreground));
    const QList<VoiceAction> actions = shownActions(index);
    const bool checked = m_picker && !group && index.data(VoiceListModel::VoiceIdRole).toString() == m_current;
    QRect text = option.rect.adjusted(4, 0, -4 - int(m_picker ? 1 : actions.size()) * kIconBox, 0);
    if (group)
        text.setTop(text.top() + 8);
    const QString shown = painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    for (VoiceAction action : actions) {
        const QRect box = actionRect(option.rect, index, action);
        const QIcon icon = materialIcon(iconName(action), 18, c.foreground);
        icon.paint(painter, box.adjusted(5, 5, -5, -5));
    }
    if (checked) {
        const QRect box(option.rect.right() + 1 - kIconBox, option.rect.top() + (option.rect.height() - kIconBox) / 2,
                        kIconBox, kIconBox);
        materialIcon(QStringLiteral("check"), 18, c.primary).paint(painter, box.adjusted(5, 5, -5, -5));
    }
    painter->restore();
}

bool VoiceRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                   const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            for (VoiceAction action : shownActions(index)) {
                if (actionRect(option.rect, index, action).contains(mouse->position().toPoint())) {
                    emit actionTriggered(index.data(VoiceListModel::VoiceIdRole).toString(), action);
                    return true;
                }
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- VoicePicker ----

VoicePicker::VoicePicker(const QList<TTSVoice> &voices, const QString &currentId,
                         std::function<void(const QString &)> chosen, QWidget *parent)
    : QWidget(parent), m_view(new QListView), m_model(new VoiceListModel(this))
{
    setObjectName(QStringLiteral("VoicePicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_model->setVoices(voices);
    m_view->setObjectName(QStringLiteral("voices"));
    m_view->setModel(m_model);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setUniformItemSizes(true);
    m_view->setMouseTracking(true);
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->viewport()->setAutoFillBackground(false);
    auto *delegate = new VoiceRowDelegate(m_view);
    delegate->setPicker(currentId);
    m_view->setItemDelegate(delegate);
    m_view->setMinimumHeight(240);
    const QString empty = currentTranslations()->keyText("tts_engine_empty");
    if (voices.isEmpty()) {
        auto *none = new QLabel(empty);
        none->setContentsMargins(8, 8, 8, 8);
        column->addWidget(none);
    }
    column->addWidget(m_view, 1);
    connect(m_view, &QListView::clicked, this, [this, chosen = std::move(chosen)](const QModelIndex &index) {
        const QString id = index.data(VoiceListModel::VoiceIdRole).toString();
        if (id.isEmpty())
            return;
        if (chosen)
            chosen(id);
        closeDialog(this);
    });
    if (const QModelIndex current = m_model->indexOfVoice(currentId); current.isValid())
        m_view->scrollTo(current, QAbstractItemView::PositionAtCenter);
}
