/*
 * Lets the user edit one book's details and choose a new cover, from a file or by download. The
 * form copies the book into a set of edits, its widgets write their changes there, and saving
 * hands the opened state and the edits over together before the form closes. A new cover first
 * goes to a staging file owned by the form, whose path becomes the edited cover; the destructor
 * deletes the staged files, so saving must come before the form is destroyed. The download dialog
 * reports success by closing with the path it was given.
 */
#include "view/page/bookshelf/ui/edit_book_info_page.h"

#include "app/core/logger.h"
#include "app/core/service_locator.h"
#include "i18n/paired_text.h"
#include "theme/kit_theme.h"
#include "view/page/bookshelf/book_tag_writes.h"
#include "view/page/bookshelf/shelf_filters.h"
#include "view/page/bookshelf/ui/book_cover.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/flow_layout.h"
#include "view/widgets/page_scaffold.h"
#include "view/widgets/pickers.h"
#include "view/widgets/toast.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

Logger &editLog() { return Logger::get(QStringLiteral("EditBookInfoPage")); }
Logger &coverLog() { return Logger::get(QStringLiteral("NetworkCoverDialog")); }

// One picker for the whole process, created empty on first use. While it is empty,
// chooseLocalImage() opens the real file dialog.
std::function<QString()> &imagePicker()
{
    static std::function<QString()> picker;
    return picker;
}

// Zero stands for "not rated" and gets its own words. Other values are shown with one decimal, so
// 4 reads "4.0" and 4.5 reads "4.5".
QString ratingLabel(double value)
{
    if (value == 0)
        return pairedText("无评分", "No Rating");
    return QString::number(value, 'f', 1) + pairedText(" 分", " Rating");
}

constexpr int kStarSize = 14;
constexpr int kStarGap = 8;

// The stars of a rating choice, with the gap before its text.
QIcon ratingStarsIcon(double value)
{
    // The widget is never shown, so no layout gives it a size and it has to be resized by hand
    // before it is rendered.
    RatingStars stars(value, kStarSize);
    stars.resize(stars.sizeHint());
    const qreal ratio = qApp->devicePixelRatio();
    // In logical pixels the icon is 5 * 14 + 8 = 78 wide and 14 high. At a device ratio of 2 the
    // pixmap holds 156 by 28 real pixels, and setting the ratio on it keeps the stars sharp at the
    // same visible size.
    QPixmap pixmap(QSize(5 * kStarSize + kStarGap, kStarSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the transparent fill visible behind the
    // stars.
    stars.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return QIcon(pixmap);
}

// A choice box that takes the mouse wheel only while it has the focus: turning the wheel over
// it while scrolling the form must not change the rating.
class FocusedWheelComboBox : public QComboBox {
public:
    // StrongFocus takes the focus by Tab and click but not by the wheel. With WheelFocus the first
    // turn would itself focus the box, and the check in wheelEvent() would let it through.
    FocusedWheelComboBox() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        if (!hasFocus()) {
            event->ignore(); // on to the scrolling form
            return;
        }
        QComboBox::wheelEvent(event);
    }
};

} // namespace

// ---- NetworkCoverDialog ----

NetworkCoverDialog::NetworkCoverDialog(const QString &targetPath, QWidget *parent)
    : QWidget(parent), m_target(targetPath), m_url(new QLineEdit), m_download(primaryButton(pairedText("下载", "Download"))),
      m_network(new QNetworkAccessManager(this)), m_deadline(new QTimer(this))
{
    m_url->setPlaceholderText(pairedText("图片地址", "Image URL"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AppPageScaffold::Parts parts;
    parts.title = dialogTitle(pairedText("下载网络图片", "Download Network Image"));
    auto *field = new QWidget;
    auto *fieldColumn = new QVBoxLayout(field);
    fieldColumn->setContentsMargins(16, 8, 16, 8);
    fieldColumn->addWidget(m_url);
    parts.body = field;
    parts.bodyAsIs = true;
    parts.actions = { m_download };
    layout->addWidget(new AppPageScaffold(parts, this));
    // Redirects are followed, also from http to https, but not from https back to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_deadline->setSingleShot(true);
    // Two limits work side by side: the single-shot timer bounds the whole download, while the
    // transfer timeout of the network manager bounds the wait without any bytes moving.
    setTimeouts(kTimeoutMs, kTimeoutMs);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply) {
            // The reason is set before abort(), because abort() ends in finished(), whose handler
            // reads m_stop to choose the message.
            m_stop = Stop::deadline;
            m_reply->abort();
        }
    });
    connect(m_download, &QPushButton::clicked, this, &NetworkCoverDialog::start);
}

void NetworkCoverDialog::setTimeouts(int totalMs, int idleMs)
{
    m_deadline->setInterval(totalMs);
    m_network->setTransferTimeout(idleMs);
}

// The dialog stays open after a failure, so the user can correct the address and try again. The
// technical reason goes to the log, and the toast shows just the wording that belongs to the stop
// value.
void NetworkCoverDialog::fail(const QString &why, Stop stop)
{
    coverLog().error(QStringLiteral("下载书籍封面图片失败"), why);
    switch (stop) {
    case Stop::tooLarge: showToast(pairedText("图片下载失败：图片超过 20 MiB", "Failed to download image: it is larger than 20 MiB")); break;
    case Stop::deadline: showToast(pairedText("图片下载失败：超时", "Failed to download image: it took too long")); break;
    case Stop::none: showToast(pairedText("图片下载失败", "Failed to download image")); break;
    }
}

void NetworkCoverDialog::start()
{
    if (m_reply)
        return; // one download at a time
    const QString text = m_url->text().trimmed();
    if (text.isEmpty()) {
        showToast(pairedText("请输入图片地址", "Please enter image URL"));
        return;
    }
    // StrictMode rejects malformed text instead of repairing it. QUrl lowercases the scheme, so
    // capitals in it do no harm; text typed without a scheme parses as a relative address, has an
    // empty scheme and fails the test.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty()) {
        fail(QStringLiteral("not an http or https address"));
        return;
    }
    QNetworkReply *reply = m_network->get(QNetworkRequest(url));
    m_reply = reply;
    // Cleared for the new request, or the reason that stopped an earlier download would be
    // reported for this one.
    m_stop = Stop::none;
    m_deadline->start();
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        // The total is known early when the server states a length, so an image announced as 25
        // MiB (26214400 against the limit of 20971520) is stopped without loading it whole.
        // Without a length the total is -1, and the received count alone enforces the limit.
        if (received > kMaxBytes || total > kMaxBytes) {
            m_stop = Stop::tooLarge;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // deleteLater() keeps the reply alive until control returns to the event loop, so the
        // pointer is cleared by hand. Otherwise start() would still see a running download and
        // refuse a retry.
        m_reply = nullptr;
        m_deadline->stop();
        // When no HTTP status arrived, the attribute is empty and converts to 0, which the range
        // test below counts as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            // A cancel of the network layer itself is its wait for a byte running out.
            const Stop stop = m_stop != Stop::none ? m_stop
                : reply->error() == QNetworkReply::OperationCanceledError ? Stop::deadline : Stop::none;
            switch (stop) {
            case Stop::tooLarge: fail(QStringLiteral("larger than 20 MiB"), stop); break;
            case Stop::deadline: fail(QStringLiteral("no whole answer within the time allowed"), stop); break;
            case Stop::none: fail(reply->errorString()); break;
            }
            return;
        }
        const QByteArray bytes = reply->readAll();
        // The progress check depends on when that signal comes. This one counts the bytes actually
        // at hand, before the decoder gets them.
        if (bytes.size() > kMaxBytes) {
            fail(QStringLiteral("larger than 20 MiB"), Stop::tooLarge);
            return;
        }
        // Decoding is only a test. The received bytes themselves are written below, so the image
        // keeps its format and quality.
        if (QImage::fromData(bytes).isNull()) {
            fail(QStringLiteral("the answer is no image"));
            return;
        }
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a write that
        // breaks off leaves no half image under the target path. The folder has to exist before
        // open(), hence mkpath() in between.
        QSaveFile file(m_target);
        QDir().mkpath(QFileInfo(m_target).absolutePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            fail(file.errorString());
            return;
        }
        Q_EMIT downloaded(m_target);
        // The path is the dialog's result; chooseNetworkImage() compares it with the target it
        // reserved before it takes the cover.
        closeDialog(this, m_target);
    });
}

// ---- EditBookInfoPage ----

EditBookInfoPage::EditBookInfoPage(const BookDetail &detail, QWidget *parent)
    : QWidget(parent), m_opened(detail), m_edits(bookInfoEditsOf(detail)), m_title(new QLineEdit), m_author(new QLineEdit),
      m_description(new QPlainTextEdit), m_private(new QCheckBox), m_finished(new QCheckBox), m_rating(new FocusedWheelComboBox),
      m_tagSearch(new QLineEdit), m_tagList(new QListWidget), m_cover(new BookCover),
      m_save(primaryButton(pairedText("保存", "Save")))
{
    setProperty("dialogMaxWidth", 560.0);
    auto *body = new QWidget;
    auto *form = new QFormLayout(body);
    form->setVerticalSpacing(16);
    m_title->setText(m_edits.title);
    m_title->setPlaceholderText(pairedText("书名", "Title"));
    m_author->setText(m_edits.author);
    m_author->setPlaceholderText(pairedText("作者", "Author"));
    m_description->setPlainText(m_edits.description);
    m_description->setPlaceholderText(pairedText("简介", "Description"));
    // The box grows from two to six lines of text, with 12 pixels for its frame and margins. With
    // a line spacing of 16 that is 44 to 108 pixels.
    const int line = m_description->fontMetrics().lineSpacing();
    m_description->setMinimumHeight(line * 2 + 12);
    m_description->setMaximumHeight(line * 6 + 12);
    m_private->setChecked(m_edits.isPrivate);
    m_finished->setChecked(m_edits.finished);
    m_rating->setPlaceholderText(pairedText("选择评分", "Select Rating"));
    m_rating->setMinimumWidth(200);
    m_rating->setIconSize(QSize(5 * kStarSize + kStarGap, kStarSize));
    for (double v : ratingChoices()) {
        if (v > 0)
            m_rating->addItem(ratingStarsIcon(v), ratingLabel(v), v);
        else
            m_rating->addItem(ratingLabel(v), v);
    }
    // Index -1 shows the placeholder. That covers the rating 0 and also a rating missing from the
    // choices, since indexOf() gives -1 for it. The change signal is not connected yet, so such a
    // rating stays in m_edits until the user picks another.
    m_rating->setCurrentIndex(m_edits.rating == 0 ? -1 : int(ratingChoices().indexOf(m_edits.rating)));
    m_tagSearch->setPlaceholderText(pairedText("搜索标签", "Search Tag"));
    m_tagList->setMinimumWidth(200);
    m_tagList->setMaximumHeight(160);
    auto *tagBox = new QWidget;
    auto *tagColumn = new QVBoxLayout(tagBox);
    tagColumn->setContentsMargins(0, 0, 0, 0);
    m_chips = new QWidget(tagBox);
    m_chips->setObjectName(QStringLiteral("TagChips"));
    // The layout installs itself on m_chips, where fillChips() fetches it through layout(). It
    // must therefore exist before the first fillChips() call further down.
    new FlowLayout(m_chips, 6, 6);
    tagColumn->addWidget(m_chips);
    tagColumn->addWidget(m_tagSearch);
    tagColumn->addWidget(m_tagList);
    m_cover->setFixedSize(100, 130);
    // With this policy a context menu request reaches the cover as an event, which the filter
    // installed below can take.
    m_cover->setContextMenuPolicy(Qt::DefaultContextMenu);
    // A click (either button) opens the cover's menu; the pointer and the tip say it does.
    m_cover->setCursor(Qt::PointingHandCursor);
    m_cover->setToolTip(pairedText("点击更换封面", "Click to change the cover"));
    m_cover->installEventFilter(this);
    setCover(m_edits.cover);
    fillChips();

    form->addRow(pairedText("书名", "Title"), m_title);
    form->addRow(pairedText("作者", "Author"), m_author);
    form->addRow(pairedText("简介", "Description"), m_description);
    form->addRow(pairedText("设为私密", "Set as Private"), m_private);
    form->addRow(pairedText("已读完", "Finished Reading"), m_finished);
    form->addRow(pairedText("评分", "Rating"), m_rating);
    form->addRow(pairedText("标签", "Tag"), tagBox);
    form->addRow(pairedText("封面", "Cover"), m_cover);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AppPageScaffold::Parts parts;
    parts.title = dialogTitle(pairedText("编辑信息", "Edit Info"));
    parts.body = body;
    parts.actions = { m_save };
    layout->addWidget(new AppPageScaffold(parts, this));

    // Connected only now that the fields hold their first values, so filling the form does not run
    // these slots. From here on a change goes straight into m_edits, and save() never has to read
    // the widgets.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &t) { m_edits.title = t; });
    connect(m_author, &QLineEdit::textChanged, this, [this](const QString &t) { m_edits.author = t; });
    connect(m_title, &QLineEdit::returnPressed, m_title, &QWidget::clearFocus);
    connect(m_author, &QLineEdit::returnPressed, m_author, &QWidget::clearFocus);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] { m_edits.description = m_description->toPlainText(); });
    connect(m_private, &QCheckBox::toggled, this, [this](bool on) { m_edits.isPrivate = on; });
    connect(m_finished, &QCheckBox::toggled, this, [this](bool on) { m_edits.finished = on; });
    connect(m_rating, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_edits.rating = i < 0 ? 0 : m_rating->itemData(i).toDouble();
    });
    // Filtering changes just the rows on display. The choice lives in m_edits.tags, so a checked
    // tag hidden by the filter stays chosen and keeps its chip.
    connect(m_tagSearch, &QLineEdit::textChanged, this, [this] { fillTags(); });
    // Runs when the user ticks or unticks a row; fillTags() blocks the signal while it sets the
    // boxes itself. The row carries only the tag's id, so the full tag is looked up in m_options
    // when it is added. Searching m_edits.tags first keeps a tag that is already there from being
    // added twice.
    connect(m_tagList, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const QString id = item->data(Qt::UserRole).toString();
        const bool on = item->checkState() == Qt::Checked;
        qsizetype at = -1;
        for (qsizetype i = 0; i < m_edits.tags.size(); ++i)
            if (m_edits.tags[i].id == id)
                at = i;
        if (on && at < 0) {
            for (const BookTag &t : m_options)
                if (t.id == id)
                    m_edits.tags << t;
        } else if (!on && at >= 0) {
            m_edits.tags.removeAt(at);
        }
        fillChips();
    });
    connect(m_save, &QPushButton::clicked, this, &EditBookInfoPage::save);

    // The guarded pointer lets a callback that comes after the page has gone return without
    // touching it; the destructor cancels the subscription as well.
    QPointer<EditBookInfoPage> self(this);
    m_tagsWatch = ServiceLocator::instance().get<TagDao>().watchTagsInOrder().listen([self](const QList<BookTag> &tags) {
        if (!self)
            return;
        // The options are built anew for each list that arrives: the assignable built-in tags
        // first, then the custom ones in their sorted order. m_edits.tags is left alone, so a tag
        // that has dropped out of the options remains chosen.
        self->m_options.clear();
        for (BookTagDefaults kind : assignableBuiltinTagKinds())
            self->m_options << builtinTagRow(kind);
        // sortedCustomTags() takes the whole shelf data, so the tags are wrapped in an otherwise
        // default one.
        BookShelfData data;
        data.tags = tags;
        self->m_options << sortedCustomTags(data);
        self->fillTags();
    });
}

// The files in m_staged belong to the form. A cover path from edits() may point at one of them and
// is good only as long as the form lives.
EditBookInfoPage::~EditBookInfoPage()
{
    m_tagsWatch.cancel();
    // The saved choice has been copied into the book's images folder by now.
    for (const QString &path : m_staged)
        QFile::remove(path);
}

QStringList EditBookInfoPage::chipTexts() const
{
    // Reads the texts back from the labels and not from m_edits.tags, so the answer is what
    // fillChips() really built.
    QStringList out;
    for (const QLabel *chip : m_chips->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (!chip->isHidden())
            out << chip->text();
    return out;
}

void EditBookInfoPage::fillChips()
{
    QLayout *flow = m_chips->layout();
    // takeAt() hands over the layout item, but the item does not own its widget, so both are
    // deleted. Deleting at once also means chipTexts() cannot meet old chips beside new ones.
    while (QLayoutItem *item = flow->takeAt(0)) {
        // Runs from inside the tag list's change signal, never from a chip's own event.
        delete item->widget();
        delete item;
    }
    const AppTheme &theme = currentAppTheme();
    for (const BookTag &t : std::as_const(m_edits.tags)) {
        // The name as stored in the row (a stored built-in row shows its identifier).
        auto *chip = new QLabel(m_chips);
        // A tag name is user text; as plain text, characters such as < and & appear as typed and
        // are not read as markup.
        chip->setTextFormat(Qt::PlainText);
        chip->setText(QStringLiteral("# ") + t.name);
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 2px 8px; }")
                                .arg(theme.colors.secondary.name(), theme.colors.foreground.name()));
        flow->addWidget(chip);
    }
    // Without tags the empty row is hidden, so it takes no spacing in the column.
    m_chips->setVisible(!m_edits.tags.isEmpty());
}

void EditBookInfoPage::fillTags()
{
    // Without the blocker each setCheckState() below would emit itemChanged and run the slot that
    // edits the chosen tags and rebuilds the chips. The list's model is not blocked, so the view
    // still updates.
    const QSignalBlocker block(m_tagList);
    m_tagList->clear();
    const QString filter = m_tagSearch->text();
    for (const BookTag &t : m_options) {
        // The match is case-sensitive and may lie anywhere in the name: "ction" finds "Fiction",
        // "fiction" does not.
        if (!filter.isEmpty() && !t.name.contains(filter))
            continue;
        auto *item = new QListWidgetItem(QStringLiteral("# ") + t.name, m_tagList);
        item->setData(Qt::UserRole, t.id);
        // The row can be ticked but neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        bool chosen = false;
        for (const BookTag &c : m_edits.tags)
            chosen = chosen || c.id == t.id;
        // Set for unchosen tags too: an item that never got a check state shows no box at all.
        item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

// Sets the edited cover and its preview together, so they cannot drift apart. No path means the
// book has no image of its own. The preview uses the title the book was opened with, so typing a
// new title does not alter it.
void EditBookInfoPage::setCover(const std::optional<QString> &path)
{
    m_edits.cover = path;
    BookCoverSpec spec;
    spec.title = m_opened.book.title;
    spec.type = m_opened.book.type;
    spec.shadow = false;
    // The bounds are twice the 100 by 130 of the view, which leaves detail for dense screens. The
    // aspect ratio is kept, so an image of 600 by 900 becomes 173 by 260. A file that does not
    // load gives a null image, the same as no image in the spec.
    if (path)
        spec.image = QImage(*path).scaled(200, 260, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_cover->setSpec(spec);
}

// The page is the parent, so a menu that is never opened goes with the form; eventFilter() frees
// the ones it opens when they close.
QMenu *EditBookInfoPage::buildCoverMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(pairedText("网络图片", "Network Image"), this, [this] { chooseNetworkImage(); });
    menu->addAction(pairedText("本机图片", "Local Image"), this, [this] { chooseLocalImage(); });
    menu->addAction(pairedText("预置封面", "Default Cover"), this, [this] { chooseDefaultCover(); });
    return menu;
}

bool EditBookInfoPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_cover) {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            return true; // the release opens the menu
        // Stays empty for events that open nothing, which then pass on to the base class. The
        // right button is not tested here because its request arrives as a ContextMenu event. A
        // left release counts only inside the cover, so dragging off before letting go cancels the
        // click.
        std::optional<QPoint> at;
        if (event->type() == QEvent::ContextMenu)
            at = static_cast<QContextMenuEvent *>(event)->globalPos();
        else if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
                 && m_cover->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
            at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        if (at) {
            QMenu *menu = buildCoverMenu();
            // popup() returns at once, so the menu has to delete itself once it is closed.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(*at);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// An empty function brings the real file dialog back.
void EditBookInfoPage::setImageFilePicker(std::function<QString()> picker) { imagePicker() = std::move(picker); }

void EditBookInfoPage::chooseLocalImage()
{
    const QString picked = imagePicker() ? imagePicker()()
                                         : QFileDialog::getOpenFileName(this, pairedText("选择图片", "Select Image"), QString(),
                                                                        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.gif *.bmp)"));
    // An empty path means the choice was cancelled; the present cover stays.
    if (picked.isEmpty())
        return;
    QFile file(picked);
    if (!file.open(QIODevice::ReadOnly)) {
        showToast(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    if (QImage::fromData(bytes).isNull()) {
        showToast(pairedText("不是图片", "Not an image"));
        return;
    }
    // The image is copied, so later changes to the picked file do not matter. It also keeps the
    // user's own file out of m_staged, whose paths the destructor deletes.
    CoverStagingFolder staging;
    staging.create();
    const QString target = staging.filePath(newStagingFileName(m_opened.book.id));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        showToast(out.errorString());
        return;
    }
    // Earlier choices stay in the list, so trying several covers leaves nothing behind once the
    // form is destroyed.
    m_staged << target;
    setCover(target);
}

NetworkCoverDialog *EditBookInfoPage::chooseNetworkImage()
{
    CoverStagingFolder staging;
    staging.create();
    const QString target = staging.filePath(newStagingFileName(m_opened.book.id));
    // Registered before the download so a dismissed dialog's file still goes with the form.
    m_staged << target;
    auto *dialog = new NetworkCoverDialog(target);
    QPointer<EditBookInfoPage> self(this);
    // The form may be gone by the time the dialog closes, and a dismissed dialog brings no result;
    // in both cases nothing is set. Only a result equal to the reserved target changes the cover.
    showAdaptiveDialogDismissible(this, dialog, [self, target](const DialogResult &result) {
        if (self && result && result->toString() == target) {
            editLog().debug(QStringLiteral("update cover url: ") + target);
            self->setCover(target);
        }
    });
    return dialog;
}

void EditBookInfoPage::chooseDefaultCover() { setCover(std::nullopt); }

// On an exception the form stays open with its edits and staged files intact, so the user can save
// again. Only a successful write reaches closeDialog().
void EditBookInfoPage::save()
{
    const BookDetail opened = m_opened;
    const BookInfoEdits edits = m_edits;
    // Written before the form goes: its staged files are removed with it.
    try {
        saveBookInfo(opened, edits);
    } catch (const std::exception &e) {
        editLog().error(QStringLiteral("save book info failed"), e);
        showToast(pairedText("保存失败：", "Save failed: ") + QString::fromUtf8(e.what()));
        return;
    }
    closeDialog(this);
}
