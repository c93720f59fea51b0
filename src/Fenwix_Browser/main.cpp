// Fenwix Browser: the chosen Mac's dev browser, one tab window per tab,
// joined as tabs of group windows; agents drive its pages through the
// companion's hub.

#include "Fenwix_Browser/BrowserApplication.h"

int main(int argc, char** argv) {
    Fenwix::BrowserApplication browser;
    return browser.run(argc, argv);
}
