/*
 * Registers two callbacks with the shell: one makes the profile editor page, the other runs the
 * start-up update check and shows its prompt.
 */
#include "settings/ui/settings_wiring.h"

#include "app/core/service_locator.h"
#include "app/ui/shell_plugins.h"
#include "settings/ui/profile_pages.h"
#include "settings/ui/update_prompt_dialog.h"
#include "settings/update_checker.h"
#include "view/widgets/toast.h"

#include <QPointer>

void installSettingsViews()
{
    shellplugins::setProfileEditorFactory([] { return new ProfileEditorPage; });
    shellplugins::setStartupUpdateCheck([] {
        UpdateChecker *checker = ServiceLocator::instance().tryGet<UpdateChecker>();
        if (!checker)
            return;
        // The checker may be gone by the time the answer arrives, so the callback holds it weakly.
        QPointer<UpdateChecker> owner(checker);
        runStartupUpdateCheck(*checker, [owner] {
            // The prompt goes over the root view, whatever page shows.
            if (owner && toastHost())
                showUpdatePrompt(toastHost(), *owner);
        });
    });
}
