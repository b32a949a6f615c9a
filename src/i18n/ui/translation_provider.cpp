/*
 * Re-emits the locale notifier's signal and finds a widget's translations by walking up its
 * parents to the nearest provider.
 */
#include "i18n/ui/translation_provider.h"

#include "app/core/app_error.h"

#include <QVBoxLayout>

TranslationProvider::TranslationProvider(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&LocaleNotifier::instance(), &LocaleNotifier::localeChanged, this, &TranslationProvider::localeChanged);
}

void TranslationProvider::setContent(QWidget *content)
{
    // Setting the same view again must stop here, or the delete below would destroy the widget
    // about to be added. Null just empties the provider.
    if (m_content == content)
        return;
    delete m_content;
    m_content = content;
    if (content)
        m_layout->addWidget(content);
}

std::shared_ptr<const Translations> translationsOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *provider = qobject_cast<const TranslationProvider *>(w))
            return provider->translations();
    throw AppError(QStringLiteral("Please wrap your app with \"TranslationProvider\"."));
}
