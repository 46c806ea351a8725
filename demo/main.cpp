// The demo program: the application object starts, creates the main form
// from its compiled-in description and runs the message loop until the form
// is closed; then everything is freed and the program ends with status 0.
#include "Unit1.h"

using namespace classlib;

int main() {
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
