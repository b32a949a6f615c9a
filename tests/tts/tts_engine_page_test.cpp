#include "fake_tts_engine.h"

#include "app/core/service_locator.h"
#include "data/database/dao/other_daos.h"
#include "i18n/locale_settings.h"
#include "support/loopback_http.h"
#include "support/test_env.h"
#include "tts/http_voice.h"
#include "tts/listen_controller.h"
#include "tts/ui/tts_engine_page.h"
#include "tts/voice_list.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using testenv::waitUntil;

QList<TTSVoice> storedVoices()
{
    return firstValue(ServiceLocator::instance().get<TtsVoiceDao>().watchAllVoices());
}

} // namespace

TEST(HttpVoiceEditor, RefusesMissingFieldsAndStoresAVoiceWithItsParams)
{
    testenv::useFreshDatabase();
    HttpVoiceEditor editor(std::nullopt);
    const struct {
        const char *name, *url, *voice, *headers, *key;
    } refused[] = { { "", "https://tts.example/x", "v", "", "tts_config_name_required" },
                    { "Mine", "", "v", "", "tts_config_url_required" },
                    { "Mine", "https://tts.example/x", "", "", "tts_config_voice_required" },
                    { "Mine", "https://tts.example/x", "v", "[\"a\"]", "tts_config_headers_invalid_json" } };
    for (const auto &c : refused) {
        editor.nameEdit()->setText(c.name);
        editor.urlEdit()->setText(c.url);
        editor.voiceEdit()->setText(c.voice);
        editor.headersEdit()->setPlainText(c.headers);
        EXPECT_FALSE(editor.save()) << c.key;
        EXPECT_EQ(editor.errorLabel()->text(), currentTranslations()->keyText(c.key));
    }
    EXPECT_TRUE(storedVoices().isEmpty());

    editor.nameEdit()->setText("Mine");
    editor.urlEdit()->setText("https://tts.example/say?t={{text}}");
    editor.voiceEdit()->setText("alto");
    editor.headersEdit()->setPlainText("{\"Authorization\":\"Bearer secret\"}");
    EXPECT_EQ(editor.hostLabel()->text(), "tts.example");
    ASSERT_TRUE(editor.save());
    const QList<TTSVoice> stored = storedVoices();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].name, "Mine");
    EXPECT_EQ(stored[0].group, "uncategorized");
    EXPECT_FALSE(stored[0].isLocal);
    const HttpVoiceParams params = parseHttpVoiceParams(stored[0].params);
    ASSERT_EQ(params.headers.size(), 1);
    EXPECT_EQ(params.headers[0].second, "Bearer secret");
}

TEST(TtsEnginePage, ListsTheUserVoicesWithTheirHostAndDeletesThem)
{
    testenv::useFreshDatabase();
    VoiceList::instance().resetForTest();
    // The page starts read-aloud's engines: fake ones here.
    ListenController controller([] { return std::unique_ptr<TtsEngine>(std::make_unique<testenv::FakeEngine>()); });
    ListenController::overrideInstance(&controller);
    VoiceList::instance().watch(ServiceLocator::instance().get<TtsVoiceDao>().watchAllVoices());
    TTSVoice voice;
    voice.id = QStringLiteral("v1");
    voice.name = QStringLiteral("Mine");
    voice.url = QStringLiteral("https://tts.example/x");
    voice.params = QStringLiteral(R"({"headers":{"Authorization":"Bearer secret"}})");
    voice.createAt = voice.updateAt = Timestamp::nowLocal();
    ServiceLocator::instance().get<TtsVoiceDao>().upsertVoices({ voice });
    TtsEnginePage page;
    page.show();
    QWidget *row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = page.findChild<QWidget *>("voice:v1")) != nullptr; }));
    const QLabel *label = row->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains("tts.example"));
    EXPECT_FALSE(row->toolTip().contains("secret"));
    EXPECT_TRUE(row->toolTip().contains("Authorization"));
    row->findChild<QToolButton *>("delete")->click();
    EXPECT_TRUE(waitUntil([&] { return storedVoices().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] {
        const QWidget *w = page.findChild<QWidget *>("voice:v1");
        return !w || !w->isVisible();
    }));
    // The fake engine's voices stay, read-only.
    EXPECT_NE(page.findChild<QWidget *>("voice:a"), nullptr);
    EXPECT_EQ(page.findChild<QWidget *>("voice:a")->findChild<QToolButton *>("delete"), nullptr);
    ListenController::overrideInstance(nullptr);
    VoiceList::instance().resetForTest();
}
