#ifndef KW_TESTS_COMMON_PRECOMPILED_H
#define KW_TESTS_COMMON_PRECOMPILED_H

// What most test programs include, compiled once for all of them when KW_TEST_PCH is on (the
// cold CI build); every test still includes what it uses, so it builds without this too.
#include "common/testutils.h"
#include "installer/components/component.h"
#include "installer/core/packagemanagercore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QScriptEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#endif // KW_TESTS_COMMON_PRECOMPILED_H
