/*
 * Holds a hand-written model of a database schema and turns it into SQL. The newest table list is
 * built once and shared read-only; older versions are derived by copying it and dropping the
 * columns that came later. Each resulting table can then be rendered as a CREATE TABLE statement,
 * so one set of column strings serves both comparison and building a database file.
 */
#pragma once

// The eleven tables as the schema defines them, written out by hand so that the tests check the
// program's schema against an independent list, and build files of older versions from it.
// One column a line: name, type, NN for NOT NULL, =default, BOOL for the 0/1 check,
// AUTO for "PRIMARY KEY AUTOINCREMENT".

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace schema_fixture {

// Column order is kept in the generated SQL. The primary key is not listed in unique: it is always
// id, so every table needs a column of that name.
struct Table {
    QString name;
    QStringList columns;
    QStringList unique; // one entry per unique key, columns joined with ","
};

// The list is a function-local static, built on the first call and the same object for every
// caller, in whichever source file. Callers that need changes must work on a copy, as tablesAt
// does.
inline const std::vector<Table> &tablesV13()
{
    static const std::vector<Table> t = {
        { "book",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "title TEXT NN",
            "author TEXT", "url TEXT NN", "description TEXT", "cover_url TEXT", "cover_thumb TEXT", "section_num INTEGER NN",
            "is_local INTEGER NN BOOL", "is_private INTEGER NN BOOL", "charset TEXT", "type TEXT", "outline_rule TEXT",
            "read_progress INTEGER", "last_read_time TEXT", "last_read_section_index INTEGER", "last_read_para_index INTEGER",
            "last_read_element_index INTEGER", "sort_index INTEGER NN", "word_count INTEGER NN", "pin INTEGER BOOL",
            "size INTEGER", "read_start_time TEXT", "read_finish_time TEXT", "is_deleted INTEGER BOOL", "rating INTEGER" },
          {} },
        { "book_tag",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "name TEXT NN",
            "icon TEXT", "sort_type INTEGER", "sort_index INTEGER", "private INTEGER NN BOOL" },
          {} },
        { "book_tag_relation",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "book_id TEXT NN",
            "tag_id TEXT NN" },
          { "book_id,tag_id" } },
        { "book_notes",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "book_id TEXT NN",
            "section_index INTEGER NN", "section_name TEXT", "paragraph_index INTEGER NN", "start_index INTEGER NN",
            "end_paragraph_index INTEGER", "end_index INTEGER", "description TEXT", "comment TEXT", "type TEXT NN",
            "style_type TEXT NN", "style_color_type TEXT" },
          {} },
        { "reader_color_schema",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "name TEXT NN",
            "hidden INTEGER NN =0 BOOL", "builtin INTEGER NN =0 BOOL", "background_color TEXT NN", "background_image_url TEXT",
            "text_color TEXT NN", "primary_color TEXT NN" },
          {} },
        { "read_record",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "book_id TEXT NN",
            "read_seconds INTEGER NN", "word_count INTEGER NN", "date TEXT NN" },
          { "book_id,date" } },
        { "rule_txt_chapter",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "name TEXT",
            "rule TEXT NN", "example TEXT" },
          {} },
        { "purify_rule",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "name TEXT",
            "rule TEXT NN", "is_regex INTEGER NN =0 BOOL", "target TEXT", "book_id TEXT" },
          {} },
        { "tts_voice",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "url TEXT",
            "name TEXT NN", "voice TEXT", "locale TEXT", "params TEXT", "sex INTEGER", "tags TEXT", "styles TEXT",
            "group TEXT", "order INTEGER", "is_local INTEGER NN =0 BOOL" },
          {} },
        { "fonts",
          { "id TEXT NN", "update_at TEXT NN =CURRENT_TIMESTAMP", "create_at TEXT NN =CURRENT_TIMESTAMP", "name TEXT NN",
            "size INTEGER" },
          {} },
        { "sync_history",
          { "id INTEGER NN AUTO", "resource_id TEXT NN", "resource_type TEXT NN", "sync_type TEXT NN", "resource_name TEXT NN",
            "error TEXT", "create_at TEXT" },
          {} },
    };
    return t;
}

// The tables at an older version: 12 has no book.rating, 11 neither tts_voice.styles.
inline std::vector<Table> tablesAt(int version)
{
    // This copy lets columns be removed without touching the shared list.
    std::vector<Table> out = tablesV13();
    for (Table &t : out) {
        // The version checks are cumulative: 12 loses only rating, while 11 and anything lower
        // lose both rating and styles. From 13 upwards the list comes back unchanged. The space
        // ending each prefix makes it match the whole column name, not a longer name that begins
        // the same way.
        if (version <= 12 && t.name == QLatin1String("book"))
            t.columns.removeIf([](const QString &c) { return c.startsWith(QLatin1String("rating ")); });
        if (version <= 11 && t.name == QLatin1String("tts_voice"))
            t.columns.removeIf([](const QString &c) { return c.startsWith(QLatin1String("styles ")); });
    }
    return out;
}

// Words are split on single spaces, so a default value can't contain one. For example, "hidden
// INTEGER NN =0 BOOL" becomes "hidden" INTEGER NOT NULL DEFAULT 0 CHECK ("hidden" IN (0, 1)).
inline QString createSql(const Table &t)
{
    QStringList defs;
    bool autoKey = false;
    for (const QString &c : t.columns) {
        const QStringList parts = c.split(QLatin1Char(' '));
        // Name and type are read by position, so both must be present. The quotes are needed
        // because tts_voice has columns called group and order, which are SQL keywords.
        QString def = QLatin1Char('"') + parts[0] + QStringLiteral("\" ") + parts[1];
        def += parts.contains(QStringLiteral("NN")) ? QStringLiteral(" NOT NULL") : QStringLiteral(" NULL");
        for (const QString &p : parts) {
            if (p.startsWith(QLatin1Char('=')))
                def += QStringLiteral(" DEFAULT ") + p.mid(1);
        }
        // A nullable column such as pin still accepts NULL, since a CHECK that evaluates to NULL
        // does not fail.
        if (parts.contains(QStringLiteral("BOOL")))
            def += QStringLiteral(" CHECK (\"%1\" IN (0, 1))").arg(parts[0]);
        if (parts.contains(QStringLiteral("AUTO"))) {
            def += QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
            autoKey = true;
        }
        defs << def;
    }
    // A table may have only one primary key, so this table-level clause is left out when a column
    // has already declared its own, as in sync_history.
    if (!autoKey)
        defs << QStringLiteral("PRIMARY KEY (\"id\")");
    // Each entry becomes one constraint over its columns together: "book_id,date" gives UNIQUE
    // ("book_id", "date"), so either value may repeat but not the pair. Constraints must follow
    // all column definitions, hence the separate loop.
    for (const QString &u : t.unique)
        defs << QStringLiteral("UNIQUE (\"%1\")").arg(u.split(QLatin1Char(',')).join(QStringLiteral("\", \"")));
    return QStringLiteral("CREATE TABLE \"%1\" (%2);").arg(t.name, defs.join(QStringLiteral(", ")));
}

} // namespace schema_fixture
