#pragma once

#include <QLoggingCategory>
#include <qcoro/qcorotask.h>

// Starts a task that nobody awaits: it runs on by itself (the coroutine frame lives until it
// ends), and whatever it throws is logged in `category` instead of vanishing. The one way to
// "fire and forget" a coroutine.
// `category` is a category function as Q_DECLARE_LOGGING_CATEGORY declares it (lcSync, ...).
using LogCategory = const QLoggingCategory& (*)();
void startTask(QCoro::Task<> task, LogCategory category);
