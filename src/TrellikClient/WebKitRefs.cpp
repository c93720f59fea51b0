#include "TrellikClient/WebKitRefs.h"

#include <webkit/webkit.h>

#define FENWIX_WEBKIT_GREF_FUNCTIONS(Type, refFn, unrefFn)                                                   \
    Type* Platform::GRefTraits<Type>::ref(Type* p) {                                                         \
        return refFn(p);                                                                                     \
    }                                                                                                        \
    Type* Platform::GRefTraits<Type>::refSink(Type* p) {                                                     \
        return refFn(p);                                                                                     \
    }                                                                                                        \
    void Platform::GRefTraits<Type>::unref(Type* p) {                                                        \
        unrefFn(p);                                                                                          \
    }

FENWIX_WEBKIT_GREF_FUNCTIONS(WebKitScriptDialog, webkit_script_dialog_ref, webkit_script_dialog_unref)
FENWIX_WEBKIT_GREF_FUNCTIONS(WebKitScriptMessageReply, webkit_script_message_reply_ref,
                             webkit_script_message_reply_unref)
FENWIX_WEBKIT_GREF_FUNCTIONS(WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref)
FENWIX_WEBKIT_GREF_FUNCTIONS(WebKitUserStyleSheet, webkit_user_style_sheet_ref, webkit_user_style_sheet_unref)
