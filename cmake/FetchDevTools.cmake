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
file(TOUCH ${OUT}/.fetched)
