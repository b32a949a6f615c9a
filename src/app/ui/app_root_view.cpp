#include "app/ui/app_root_view.h"

#include "app/core/logger.h"
#include "app/ui/app_style.h"
#include "app/ui/route_stack_view.h"
#include "app/ui/shell_plugins.h"
#include "app/window/app_lifecycle.h"
#include "i18n/locale_settings.h"
#include "i18n/paired_text.h"
#include "i18n/ui/translation_provider.h"
#include "layout/page/screen_metrics.h"
#include "settings/app_settings.h"
#include "theme/font/font_manager.h"
#include "theme/theme_settings.h"
#include "view/widgets/app_dialog.h"
#include "view/widgets/breakpoints.h"
#include "view/widgets/toast.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {
Logger &rootLog() { return Logger::get(QStringLiteral("AppRootView")); }

bool g_updateCheckScheduled = false;

// The platform palette as it was before the theme replaced it.
QPalette &platformPalette()
{
    static QPalette palette = QGuiApplication::palette();
    return palette;
}

// The type scale of "globalFont" in the interface language; its sans face at 14 px becomes the
// application font (a font loaded first when it is an imported one).
TypeScale applyInterfaceFont()
{
    const QString globalFont = globalFontSetting().state();
    if (!globalFont.isEmpty() && globalFont != FontManager::kDefaultFontId)
        FontManager::instance().loadFont(globalFont);
    const TypeScale type = buildTypeScale(globalFont, isChineseInterface());
    QFont appFont = type.sans;
    appFont.setPixelSize(14);
    QApplication::setFont(appFont);
    return type;
}
} // namespace

bool AppRootView::platformIsDark() { return platformPalette().color(QPalette::Window).lightness() < 128; }

AppRootView::AppRootView(AppRouter &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("AppRootView"));
    platformPalette();
    // The pages are made in the interface font. Before the event loop runs, a new application
    // font does not reach the widgets that exist already (the window and this view): they take
    // it here, and the pages made below inherit it.
    const TypeScale type = applyInterfaceFont();
    QEvent fontChange(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(window(), &fontChange);
    m_stack = new RouteStackView(router, RouteStack::root);
    // Every page lies under the provider, so views can take their texts through translationsOf.
    auto *provider = new TranslationProvider;
    provider->setContent(m_stack);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(provider);
    setToastHost(this);
    // A settings write that did not reach the disk: the page has gone back to the stored value.
    connect(&SettingWriteFailures::instance(), &SettingWriteFailures::failed, this,
            [](const QString &, const QString &message) { showToast(message); });

    // The locale setting itself is followed by the localisation (followLocaleSetting); its
    // changes arrive here as locale changes.
    for (SettingEntryBase *entry : std::initializer_list<SettingEntryBase *> {
             &themeModeSetting(), &themeSetting(), &themeRadiusSetting(), &globalFontSetting() })
        connect(entry, &SettingEntryBase::changed, this, &AppRootView::build);
    connect(&LocaleNotifier::instance(), &LocaleNotifier::localeChanged, this, [this] {
        build();
        // Every page is built anew in the new language.
        m_stack->rebuildPages();
    });

    // Lifecycle changes go to every listener, in order.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState state) {
        switch (state) {
        case Qt::ApplicationActive: notifyAppLifecycle(AppLifecycleState::resumed); break;
        case Qt::ApplicationInactive: notifyAppLifecycle(AppLifecycleState::inactive); break;
        case Qt::ApplicationHidden: notifyAppLifecycle(AppLifecycleState::hidden); break;
        case Qt::ApplicationSuspended: notifyAppLifecycle(AppLifecycleState::paused); break;
        }
    });
    qApp->installEventFilter(this);
    applyTheme(type);

    // The update check runs once per process, one second after the first build.
    if (!g_updateCheckScheduled && shellplugins::startupUpdateCheck()) {
        g_updateCheckScheduled = true;
        QTimer::singleShot(1000, qApp, [] {
            try {
                shellplugins::startupUpdateCheck()();
            } catch (const std::exception &e) {
                rootLog().error(QStringLiteral("update check failed"), e);
            }
        });
    }
}

AppRootView::~AppRootView()
{
    if (toastHost() == this)
        setToastHost(nullptr);
}

void AppRootView::build() { applyTheme(applyInterfaceFont()); }

void AppRootView::applyTheme(const TypeScale &type)
{
    rootLog().debug(QStringLiteral("App build"));
    const ThemeEnum preset = themeSetting().state();
    const ThemeRadiusEnum radius = themeRadiusSetting().state();
    const ThemeMode mode = themeModeSetting().state();
    m_dark = mode == ThemeMode::dark || (mode == ThemeMode::system && platformIsDark());
    const AppTheme theme = buildAppTheme(preset, radius, m_dark, type);
    installAppStyle(theme);
    setCurrentAppTheme(theme);

    ToastTheme toast;
    toast.background = theme.colors.background;
    toast.foreground = theme.colors.foreground;
    toast.primary = theme.colors.primary;
    toast.border = theme.colors.border;
    toast.ready = true;
    setToastTheme(toast);

    ScreenMetrics::current().isDark = platformIsDark();
    update();
}

void AppRootView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateScreenMetrics();
}

void AppRootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first build counts as a change of size. Stored once the event loop runs again: the
    // write need not hold up the window's first frame.
    QTimer::singleShot(0, this, &AppRootView::saveGeometryNow);
}

void AppRootView::updateScreenMetrics()
{
    WindowFacts facts;
    facts.width = width();
    facts.height = height();
    facts.devicePixelRatio = devicePixelRatioF();
    facts.isDark = platformIsDark();
    facts.isSmall = matchesBreakpoint(compactWidth, QSizeF(width(), height()));
    ScreenMetrics &metrics = ScreenMetrics::current();
    metrics.isSmall = facts.isSmall;
    if (metrics.updateFromWindow(facts)) {
        Q_EMIT WindowSizeNotifier::instance().changed();
        saveGeometryNow();
    }
}

void AppRootView::saveGeometryNow()
{
    WindowManager *window = desktopWindowManager();
    if (!window || !isVisible())
        return;
    try {
        saveWindowGeometry(*window, QSizeF(width(), height()));
    } catch (const std::exception &e) {
        rootLog().error(QStringLiteral("saving the window geometry failed"), e);
    }
}

bool AppRootView::eventFilter(QObject *watched, QEvent *event)
{
    // The drag strip watches presses near the top edge without taking them from the views below.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window() || !widget->isWidgetType())
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // An ignored event travels up to the parents: count each one once.
    const auto key = std::make_tuple(int(type), mouse->timestamp(), mouse->globalPosition());
    if (m_lastMouse && *m_lastMouse == key)
        return false;
    m_lastMouse = key;
    const QPointF inWindow = window()->mapFromGlobal(mouse->globalPosition());
    WindowManager *manager = desktopWindowManager();
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        m_pressInStrip = startsWindowDrag(inWindow.y()) ? std::optional<QPointF>(inWindow) : std::nullopt;
        if (m_taps.tapDown(inWindow.y(), QDateTime::currentMSecsSinceEpoch()) && manager)
            toggleMaximizeWindow(*manager);
    } else if (type == QEvent::MouseMove && m_pressInStrip && (mouse->buttons() & Qt::LeftButton)) {
        if ((inWindow - *m_pressInStrip).manhattanLength() >= QApplication::startDragDistance()) {
            m_pressInStrip.reset();
            if (manager)
                manager->startDrag();
        }
    } else if (type == QEvent::MouseButtonRelease) {
        m_pressInStrip.reset();
    }
    return false;
}
