# The DevTools frontend (chii's front_end) and the page agent (chobitsu),
# pinned by package.json and package-lock.json at the top of the tree. npm
# runs only when the lock file changes; its output is copied into the build's
# resource folder "DevTools", which the browser finds like its page scripts.
option(FENWIX_DEVTOOLS_FRONTEND "Fetch the DevTools frontend and page agent with npm ci" ON)
set(FENWIX_DEVTOOLS_RESOURCES ${CMAKE_BINARY_DIR}/resources/DevTools)

if(FENWIX_GUI AND FENWIX_DEVTOOLS_FRONTEND)
    find_program(FENWIX_NPM npm)
    if(NOT FENWIX_NPM)
        message(FATAL_ERROR "npm is needed to fetch the DevTools frontend: ./fenwix-dev installs it "
                            "(apt-get install npm), or configure with -DFENWIX_DEVTOOLS_FRONTEND=OFF.")
    endif()
    set(stamp ${FENWIX_DEVTOOLS_RESOURCES}/.fetched)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DNPM=${FENWIX_NPM} -DSOURCE=${PROJECT_SOURCE_DIR}
                -DWORK=${CMAKE_BINARY_DIR}/devtools-npm -DOUT=${FENWIX_DEVTOOLS_RESOURCES}
                -P ${PROJECT_SOURCE_DIR}/cmake/FetchDevTools.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
                ${PROJECT_SOURCE_DIR}/cmake/FetchDevTools.cmake
        COMMENT "Fetching the DevTools frontend and page agent (npm ci)"
        VERBATIM)
    add_custom_target(DevToolsResources ALL DEPENDS ${stamp})
    install(DIRECTORY ${FENWIX_DEVTOOLS_RESOURCES} DESTINATION share/fenwix-browser
            PATTERN ".fetched" EXCLUDE)
endif()
