#pragma once

#include <QString>

#include <exception>

// Registers, in the current thread's ServiceLocator, a new AppDatabase on databases/folimo.db (its
// dispose hook closes it) and then the data-access objects in the order their constructors need:
// TagDao, NotesDao, ReadRecordDao, PurifyRuleDao, BookDao, TxtChapterRuleDao, ColorSchemaDao,
// BuiltInDataSeeder, TtsVoiceDao, SyncDao, FontDao, SyncHistoryDao. Nothing opens the file here.
void registerDatabase();

// Start-up's look at databases/folimo.db, after registerDatabase: starts the file's integrity
// check (librarycheck) beside the rest of the start; until its verdict every connection to the
// file only reads and a write waits for it. A missing or empty file beside existing book folders
// is logged and becomes a start-up notice that the library started empty (and nothing is
// checked).
void checkLibraryDatabase();

// The error start-up stops with for what the check found (logged on "app"), naming the file and
// saying that nothing was changed; null for a sound file (an empty problem).
std::exception_ptr libraryDamage(const QString &problem);

// Start-up: removes the folders under books/ named like a book id that have neither a book row
// nor the completion marker (left by an import that was killed). Nothing is removed on a start
// that found no database. Returns how many went.
int removeStrayBookFolders();

// Lets worker jobs that ask for the database get their own (runInBackground(fn, true)); the
// reset at the end of the job closes it.
void installDatabaseRegistrar();

// Start-up step "db": seeds the built-in tags when "bookTagVersion" is behind (the version is
// written only after the seed committed), then trims sync_history.
void seedDatabaseDefaults();
