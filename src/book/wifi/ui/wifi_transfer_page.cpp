/*
 * Builds the transfer page and ties the server's life to it. The constructor creates the server
 * and the widgets, then starts the server from the event loop; startServer stores the address and
 * announces it with addressChanged. The three button actions all work from that stored address and
 * do nothing until it is set. The destructor stops the server.
 */
#include "book/wifi/ui/wifi_transfer_page.h"

#include "app/core/logger.h"
#include "book/import/import_queue.h"
#include "book/import/ui/import_widgets.h"
#include "book/wifi/transfer_setup.h"
#include "book/wifi/ui/qr_code_view.h"
#include "i18n/locale_settings.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/icons.h"
#include "view/widgets/page_header.h"
#include "view/widgets/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QColor kBlue(0x16, 0x77, 0xff);

} // namespace

WifiTransferPage::WifiTransferPage(const QString &tagId, QWidget *parent)
    : WifiTransferPage(tagId, ImportQueue::instance(), parent)
{
}

// The server gets no parent, so m_server is its sole owner. It is created here but binds no port
// until startServer runs.
WifiTransferPage::WifiTransferPage(const QString &tagId, ImportQueue &queue, QWidget *parent)
    : QWidget(parent), m_tagId(tagId), m_server(createTransferServer(tagId, queue))
{
    const std::shared_ptr<const Translations> tr = currentTranslations();
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    PageHeader::Options header;
    header.title = tr->keyText("wifi_transfer_title");
    // The record button watches the same queue that the server feeds, so it belongs to the uploads
    // made through this page.
    header.actions = {new ImportRecordButton(queue)};
    root->addWidget(new PageHeader(header));

    auto *scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget();
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto *icon = new IconLabel(QStringLiteral("wifi"), 80);
    icon->setColor(kBlue);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    auto *heading = new QLabel(tr->keyText("wifi_transfer_service"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);

    auto *note = new QLabel(tr->keyText("wifi_transfer_note"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);

    auto *label = new QLabel(tr->keyText("wifi_transfer_open_browser"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);

    // The label shows the "unknown" text until startServer replaces it.
    m_addressLabel = new QLabel(tr->keyText("wifi_transfer_unknown"));
    m_addressLabel->setObjectName(QStringLiteral("address"));
    // Plain text keeps the label from guessing at markup in the address, and the selection flags
    // below let the user copy it by hand.
    m_addressLabel->setTextFormat(Qt::PlainText);
    m_addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_addressLabel->setAlignment(Qt::AlignCenter);
    m_addressLabel->setWordWrap(true);
    QFont addressFont = m_addressLabel->font();
    addressFont.setPixelSize(14);
    m_addressLabel->setFont(addressFont);
    m_addressLabel->setStyleSheet(QStringLiteral("color: %1;").arg(kBlue.name()));
    column->addWidget(m_addressLabel);

    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch();
    const QColor iconColor = palette().color(QPalette::ButtonText);
    // One helper builds every action button: object name, text key, icon and the member function
    // to call. It captures by reference, which is fine because it is used only inside this
    // constructor.
    auto addButton = [&](const char *name, const char *key, const QString &iconName, void (WifiTransferPage::*action)()) {
        auto *button = new QPushButton(materialIcon(iconName, 18, iconColor), tr->keyText(key));
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
    };
    addButton("copyAddress", "wifi_transfer_copy_address", QStringLiteral("content_copy"), &WifiTransferPage::copyAddress);
    addButton("openLocally", "wifi_transfer_open_local", QStringLiteral("open_in_new"), &WifiTransferPage::openLocally);
    addButton("showQrCode", "wifi_transfer_view_qr_code", QStringLiteral("qr_code"), &WifiTransferPage::showQrCode);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();

    scroll->setWidget(body);
    root->addWidget(scroll);

    // Started right after the first build, so the page shows before the port is bound.
    QTimer::singleShot(0, this, [this] { startServer(); });
}

WifiTransferPage::~WifiTransferPage()
{
    // Leaving the page closes the port; imports already queued go on.
    m_server->stop();
}

void WifiTransferPage::startServer()
{
    // start catches its own standard exceptions and logs them, so the lines below run after a
    // failed start too, and listeners of addressChanged hear about it as well.
    m_server->start();
    m_address = m_server->url();
    m_addressLabel->setText(*m_address);
    Q_EMIT addressChanged();
}

void WifiTransferPage::copyAddress()
{
    if (!m_address)
        return;
    QApplication::clipboard()->setText(*m_address);
    showToast(currentTranslations()->keyText("wifi_transfer_copied"));
}

void WifiTransferPage::openLocally()
{
    if (!m_address)
        return;
    // The log gets publicAddress, which lacks the token; the browser needs the full url, since
    // requests without the token are refused.
    classLogger<WifiTransferPage>().debug(QStringLiteral("打开浏览器: ") + m_server->publicAddress());
    QDesktopServices::openUrl(QUrl(*m_address));
}

void WifiTransferPage::showQrCode()
{
    if (!m_address)
        return;
    auto *code = new QrCodeView(*m_address);
    // The fixed square gives the view a size to scale the code to, within the dialog's width of
    // 300.
    code->setFixedSize(268, 268);
    auto *dialog = new AppDialog(nullptr, code, {}, 300);
    // m_qrDialog is a QPointer, so it turns null by itself when the dialog is destroyed and
    // qrDialog() leaves no dangling pointer behind.
    m_qrDialog = dialog;
    showAppDialog(this, dialog);
}
