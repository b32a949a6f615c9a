#pragma once

// Registers, in the current thread's ServiceLocator, a new AppDatabase on databases/folimo.db (its
// dispose hook closes it) and then the data-access objects in the order their constructors need:
// TagDao, NotesDao, ReadRecordDao, PurifyRuleDao, BookDao, TxtChapterRuleDao, ColorSchemaDao,
// BuiltInDataSeeder, TtsVoiceDao, SyncDao, FontDao, SyncHistoryDao. Nothing opens the file here.
void registerDatabase();

// Lets worker jobs that ask for the database get their own (runInBackground(fn, true)); the
// reset at the end of the job closes it.
void installDatabaseRegistrar();

// Start-up step "db": seeds the built-in tags when "bookTagVersion" is behind (the version is
// written only after the seed committed), then trims sync_history.
void seedDatabaseDefaults();
