// Forms created through the application and translated from the language file: captions,
// hints, tab texts, item lists, list-view columns, and the "{dx,dw}" placement prefix.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

class QComboBox;
class QLabel;
class QObject;

// The property of a form holding the translation generation it was translated for.
inline constexpr const char* kLangGenerationProperty = "tervoLangGeneration";

// Forms created through the application; DestroyApplicationForms frees them newest first.
void RegisterApplicationForm(QObject* form);
void DestroyApplicationForms();
int ApplicationFormCount();

// Translates the form from its section (its object name) unless it already holds the
// current translation generation. Returns whether it holds it afterwards.
bool LocalizeForm(QWidget* form);
// Applies the texts of `section` to the components below `owner` (recursively).
void TranslateComponents(QObject* owner, const std::string& section);

// Creates the form through the application when the variable is empty, then translates it.
template <class F>
bool CreateLocalizedForm(QPointer<F>& form) {
    if (!form) {
        form = new F();
        RegisterApplicationForm(form.data());
    }
    return LocalizeForm(form.data());
}

// Splits the "{dx,dw}" prefix off a text; a part that is not a number counts as 0.
bool TakeBracePrefix(std::string& text, int& dx, int& dw);
// A language text (line breaks as CR) as Qt shows it.
QString LangToQt(const std::string& text);

// Fills the combo box with the offered languages and selects one (index < 0: the language
// in use); `code` receives the selected code and `flag` its flag icon.
void FillLanguageList(QComboBox* combo, QLabel* flag, std::string& code, int index);
