# cmake -DNPM=... -DSOURCE=<tree> -DWORK=<npm folder> -DOUT=<resources/DevTools> -P FetchDevTools.cmake
# Development dependencies (the crx3 tool that the store tests run) come along
# even where NODE_ENV=production would leave them out.
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/package.json ${SOURCE}/package-lock.json DESTINATION ${WORK})
execute_process(
    COMMAND ${NPM} ci --include=dev --ignore-scripts --no-audit --no-fund --prefer-offline
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (exit ${result}): the DevTools frontend (chii) and page agent "
                        "(chobitsu) come from the npm registry, which this machine cannot reach and whose "
                        "packages are not in npm's cache. Connect once, or configure with "
                        "-DFENWIX_DEVTOOLS_FRONTEND=OFF to build without them.")
endif()
set(chii ${WORK}/node_modules/chii)
set(chobitsu ${WORK}/node_modules/chobitsu)
foreach(needed ${chii}/public/front_end/chii_app.html ${chobitsu}/dist/chobitsu.js ${chii}/LICENSE ${chobitsu}/LICENSE)
    if(NOT EXISTS ${needed})
        message(FATAL_ERROR "npm ci did not give ${needed}: the pinned packages changed their layout.")
    endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${chii}/public/front_end DESTINATION ${OUT})
file(COPY_FILE ${chobitsu}/dist/chobitsu.js ${OUT}/chobitsu.js)
file(COPY_FILE ${chii}/LICENSE ${OUT}/LICENSE-chii)
file(COPY_FILE ${chobitsu}/LICENSE ${OUT}/LICENSE-chobitsu)
# chii's frontend hides two things of the Network panel that this browser
# provides: the resource-type filters beyond Fetch/XHR and WS (the browser
# lists every load of the page from the engine's own reports), and the
# "Disable cache" checkbox (the browser answers Network.setCacheDisabled).
# Both are shown again by editing the pinned frontend's network panel; a
# frontend whose text differs stops the build instead of silently hiding them.
set(network ${OUT}/front_end/panels/network/network.js)
file(READ ${network} text)
set(edits
    "globalThis.chii&&(l=l.filter((e=>\"Fetch/XHR\"===e.label()||\"WS\"===e.label())))"
    "void 0"
    "this.panelToolbar.appendSeparator(),!globalThis.chii){"
    "this.panelToolbar.appendSeparator(),globalThis.chii&&(this.panelToolbar.appendToolbarItem(new o.Toolbar.ToolbarSettingCheckbox(e.Settings.Settings.instance().moduleSetting(\"cacheDisabled\"),ar(sr.disableCacheWhileDevtoolsIsOpen),ar(sr.disableCache))),this.panelToolbar.appendSeparator()),!globalThis.chii){")
while(edits)
    list(POP_FRONT edits from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "The DevTools frontend's network panel changed: ${network} no longer holds ${from}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
endwhile()
file(WRITE ${network} "${text}")
file(TOUCH ${OUT}/.fetched)
