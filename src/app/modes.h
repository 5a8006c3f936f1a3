#pragma once
// The two modes of the program. Each runs to its end before the process ends.

#include <QString>

// The configuration editor; returns the exit status.
int runEditorMode();

// The batch of one configuration, report included.
void runJobMode(const QString& configurationName);
