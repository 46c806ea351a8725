// makedb <script.sql> <database>: runs an SQL script into a new SQLite file.
// The build uses it to turn the demo's country.sql into its database.
#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>

// Statements end at a ';' outside quotes and comments.
static QStringList SplitStatements(const QString& script) {
    QStringList out;
    QString current;
    bool quote = false;
    for (qsizetype i = 0; i < script.size(); ++i) {
        QChar c = script[i];
        if (!quote && c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            while (i < script.size() && script[i] != '\n') ++i;
            continue;
        }
        // A doubled quote inside a literal toggles twice and so cancels out: in 'it''s; ok' the
        // state goes on, off, on, and the semicolon is kept as text.
        if (c == '\'') quote = !quote;
        if (!quote && c == ';') {
            if (!current.trimmed().isEmpty()) out << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    // The last statement may lack its semicolon; blank remains are dropped.
    if (!current.trimmed().isEmpty()) out << current.trimmed();
    return out;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: makedb <script.sql> <database>\n");
        return 2;
    }
    QFile script(QString::fromLocal8Bit(argv[1]));
    if (!script.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "makedb: cannot read %s\n", argv[1]);
        return 1;
    }
    QString target = QString::fromLocal8Bit(argv[2]);
    QString temp = target + ".tmp";
    // SQLite would open a leftover file with its old tables, and the script must start from an
    // empty database.
    QFile::remove(temp);
    bool ok = true;
    {
        // The inner block destroys db and q before removeDatabase, which needs the connection to
        // be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "makedb");
        db.setDatabaseName(temp);
        if (!db.open()) {
            std::fprintf(stderr, "makedb: %s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        QSqlQuery q(db);
        for (const QString& statement : SplitStatements(QString::fromUtf8(script.readAll()))) {
            if (!q.exec(statement)) {
                std::fprintf(stderr, "makedb: %s\n  in: %s\n", qPrintable(q.lastError().text()), qPrintable(statement.left(200)));
                ok = false;
                break;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("makedb");
    // A failed script exits here, before the target is touched, so an earlier database stays as it
    // was.
    if (!ok) return QFile::remove(temp), 1;
    // QFile::rename does not overwrite an existing file, so the old target has to go first.
    QFile::remove(target);
    return QFile::rename(temp, target) ? 0 : 1;
}
