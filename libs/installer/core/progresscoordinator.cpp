/*
 * Each registered or advancing sender has a Part holding its share and its not-yet-folded points.
 * The figure is the folded base, plus manual points, plus every Part's pending points. Both kinds
 * of report go through Private::apply. It recomputes the figure, clamps it to 0..100, refuses to
 * move it against the run, and folds a sender's points into the base when it reports 1. reset and
 * setUndoMode disconnect and drop every Part.
 */
#include "installer/core/progresscoordinator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QVector>

namespace Pakmor {

class ProgressCoordinator::Private
{
public:
    struct Part
    {
        // Guarded: a sender that is gone keeps its entry (and its pending points in the
        // sums), and a new object at its address is not mistaken for it.
        QPointer<QObject> sender;
        double size = 0;
        // Points of this sender not yet folded into the base.
        double pending = 0;
        // The sender itself reported its end (fraction 1): its share is in the base.
        bool ended = false;
    };

    QVector<Part> parts;

    // The pointer points into the vector and stays valid only until parts next grows or is
    // cleared, so callers use it at once.
    Part *findOrAdd(QObject *sender)
    {
        if (Part *part = find(sender))
            return part;
        parts.append(Part());
        parts.last().sender = sender;
        return &parts.last();
    }

    void apply(Part *part, double fraction);
    QString labelText;
    double currentPercentage = 0;
    double basePercentage = 0;
    int manualPoints = 0;
    int reservedPoints = 0;
    bool undoMode = false;
    double undoBase = 0;

    Part *find(const QObject *sender)
    {
        if (!sender)
            return nullptr;
        for (Part &part : parts) {
            if (part.sender == sender)
                return &part;
        }
        return nullptr;
    }

    // Senders already destroyed were disconnected by Qt and show up as null here. Clearing drops
    // their pending points from the sums as well.
    void forgetSenders(ProgressCoordinator *coordinator)
    {
        for (const Part &part : qAsConst(parts)) {
            if (part.sender) {
                QObject::disconnect(part.sender, nullptr, coordinator,
                                    SLOT(partProgressChanged(double)));
            }
        }
        parts.clear();
    }
};

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
    , d(new Private)
{ }

ProgressCoordinator::~ProgressCoordinator() = default;

ProgressCoordinator *ProgressCoordinator::instance()
{
    // A guarded static, so if the application object has deleted the instance, the next call
    // creates a fresh one.
    static QPointer<ProgressCoordinator> instance;
    if (!instance)
        instance = new ProgressCoordinator(QCoreApplication::instance());
    return instance;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal,
                                               double partProgressSize)
{
    // The size is stored before connecting, because partProgressChanged rejects a sender whose
    // size is 0 as unregistered.
    d->findOrAdd(sender)->size = partProgressSize;
    connect(sender, signal, this, SLOT(partProgressChanged(double)), Qt::AutoConnection);
}

void ProgressCoordinator::advancePartProgress(QObject *sender, double partProgressSize,
                                              double fraction)
{
    // Fraction 1 is refused, so only the sender's own end report folds its share into the base.
    // Undo mode ignores advances entirely.
    if (!sender || d->undoMode || fraction < 0 || fraction >= 1 || partProgressSize <= 0)
        return;
    Private::Part *const part = d->findOrAdd(sender);
    if (part->ended)
        return;
    part->size = partProgressSize;
    d->apply(part, fraction);
}

void ProgressCoordinator::reset()
{
    d->forgetSenders(this);
    d->labelText.clear();
    d->undoBase = 0;
    d->undoMode = false;
    d->manualPoints = 0;
    d->reservedPoints = 0;
    d->basePercentage = 0;
    d->currentPercentage = 0;
    Q_EMIT detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    d->undoMode = true;
    d->forgetSenders(this);
    // The run falls from the rounded figure: for example, 73.4 gives an undo base of 73. Dropping
    // the Parts also drops their pending points.
    d->undoBase = qRound(d->currentPercentage);
    d->basePercentage = d->undoBase;
}

QString ProgressCoordinator::labelText() const
{
    return d->labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    if (d->labelText != text)
        d->labelText = text;
}

int ProgressCoordinator::progressInPercentage() const
{
    return qRound(d->currentPercentage);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    if (fraction < 0 || fraction > 1) {
        qWarning() << "The fraction is outside from possible value:" << fraction;
        return;
    }

    QObject *const source = sender();
    Private::Part *const part = d->find(source);
    if (!part || part->size == 0) {
        qWarning() << "It seems that this sender was not registered in the right way:" << source;
        return;
    }
    d->apply(part, fraction);
}

void ProgressCoordinator::Private::apply(Part *part, double fraction)
{
    // Parts that have ended hold 0 here, and parts whose sender is gone still count.
    double others = 0;
    for (const Private::Part &other : qAsConst(parts)) {
        if (&other != part)
            others += other.pending;
    }

    double pending;
    double newValue;
    if (!undoMode) {
        // Senders share what manual and reserved points leave. For example, with 10 manual, 20
        // reserved, size 0.5 and fraction 0.4, pending is 70 × 0.5 × 0.4 = 14, and on a base of 0
        // the figure is 24 plus others.
        pending = (100 - manualPoints - reservedPoints) * part->size * fraction;
        newValue = basePercentage + manualPoints + pending + others;
    } else {
        // Every undo sender takes its points away; what others still hold back is taken
        // away too, or one that stopped short would push the figure up again.
        pending = part->size * undoBase * fraction;
        newValue = basePercentage - pending - others;
    }

    if (newValue < 0) {
        qDebug() << newValue << "is smaller then 0 - this should happen max once";
        newValue = 0;
    } else if (newValue > 100) {
        qDebug() << newValue << "is bigger then 100 - this should happen max once";
        newValue = 100;
    }

    // A sender that reports less than before (a download that starts again, say) would move
    // the figure against the run; it stays where it is until the sums catch up.
    const int rounded = qRound(newValue);
    const int current = qRound(currentPercentage);
    // Only rounded values are compared. A drop from 41.9 to 41.6 both rounds to 42, so it is
    // accepted, while a drop to 41.4 is kept at 41.9.
    if (undoMode ? rounded > current : rounded < current)
        qDebug() << "Progress would move back from" << current << "to" << rounded << "- kept";
    else
        currentPercentage = newValue;

    // Reached only through partProgressChanged, since advancePartProgress refuses 1.
    if (fraction == 1) {
        basePercentage += undoMode ? -pending : pending;
        part->pending = 0;
        part->ended = true;
    } else {
        part->pending = pending;
    }
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    d->manualPoints += value;
    if (d->undoMode)
        return;
    // The figure moves at once, capped at 100. In undo mode the points are still counted but the
    // figure does not move.
    d->currentPercentage = qMin(100.0, d->currentPercentage + value);
    QCoreApplication::processEvents();
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    // This only narrows the range that senders share, which is 100 minus manual minus reserved.
    // The figure itself does not move.
    d->reservedPoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    Q_EMIT detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    Q_EMIT detailTextChanged(text);
    // The label is set without any signal. Processing events lets the page read the label and
    // repaint.
    d->labelText = QString(text).remove(QLatin1Char('\n'));
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    Q_EMIT downloadStatusChanged(status);
}

} // namespace Pakmor
