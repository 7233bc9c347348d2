#include "XServerHands.h"

#include <QCursor>
#include <QProcess>

namespace {

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

bool xClick(QPoint global)
{
    // A synchronous move waits for the pointer to move: none when it is already there.
    if (QCursor::pos() != global
        && !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
            QString::number(global.y())}))
        return false;
    return xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

bool xKey(const char* key)
{
    return xdotool({QStringLiteral("key"), QString::fromLatin1(key)});
}
