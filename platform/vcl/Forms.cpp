#include "vcl/Forms.h"

#include "vcl/GraphicControl.h"

#include <QFont>
#include <QWidget>

namespace vcl {

void InstallFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")});
}

static void applyFonts(QWidget *w)
{
    const QVariant px = w->property("FontPixelSize");
    if (px.isValid()) {
        QFont f = w->font();
        f.setPixelSize(px.toInt());
        w->setFont(f);
    }
    for (QObject *child : w->children()) {
        if (child->isWidgetType())
            applyFonts(static_cast<QWidget *>(child));
    }
}

static void stack(QWidget *w)
{
    const QObjectList children = w->children(); // a copy: raise() reorders
    for (QObject *child : children) {
        if (!child->isWidgetType())
            continue;
        auto *cw = static_cast<QWidget *>(child);
        if (cw->isWindow())
            continue;
        if (!qobject_cast<TGraphicControl *>(cw))
            cw->raise();
        stack(cw);
    }
}

void ApplyDescription(QWidget *root)
{
    InstallFontSubstitutes();
    applyFonts(root);
    stack(root);
}

} // namespace vcl
