// Qt's file dialogs size their date column for a short date: the Chinese date with its time
// ("2026/12/17 11:04") was cut. Every file dialog of the program, made by the program or by Qt's static
// functions, fits that column to what it shows.
#pragma once

class QApplication;

// Watches app for file dialogs being shown; call once, after the application object is made.
void FitFileDialogColumns(QApplication& app);
