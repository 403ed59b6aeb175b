# Copies the viewer's files into the resource folder beside qdx (bin/qdx-web),
# where `qdx serve` reads them at start; the install puts them under the prefix.
set(QDX_WEB_SOURCE ${CMAKE_SOURCE_DIR}/web)
set(QDX_WEB_FOLDER ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qdx-web)
set(QDX_VIEWER_LIBRARY ${QDX_WEB_SOURCE}/node_modules/openseadragon/build/openseadragon)
if(NOT EXISTS ${QDX_VIEWER_LIBRARY}/openseadragon.min.js)
  message(WARNING "web/node_modules lacks the viewer library: run scripts/setup (npm ci in web/); qdx serve will not start without it")
else()
  file(GLOB QDX_VIEWER_IMAGES ${QDX_VIEWER_LIBRARY}/images/*.png)
  set(QDX_WEB_OUTPUTS ${QDX_WEB_FOLDER}/viewer.js ${QDX_WEB_FOLDER}/viewer.css ${QDX_WEB_FOLDER}/favicon.svg
                      ${QDX_WEB_FOLDER}/openseadragon/openseadragon.min.js)
  add_custom_command(
    OUTPUT ${QDX_WEB_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QDX_WEB_FOLDER}/openseadragon/images
    COMMAND ${CMAKE_COMMAND} -E copy ${QDX_WEB_SOURCE}/viewer.js ${QDX_WEB_SOURCE}/viewer.css ${QDX_WEB_SOURCE}/favicon.svg
            ${QDX_WEB_FOLDER}
    COMMAND ${CMAKE_COMMAND} -E copy ${QDX_VIEWER_LIBRARY}/openseadragon.min.js ${QDX_WEB_FOLDER}/openseadragon
    COMMAND ${CMAKE_COMMAND} -E copy ${QDX_VIEWER_IMAGES} ${QDX_WEB_FOLDER}/openseadragon/images
    DEPENDS ${QDX_WEB_SOURCE}/viewer.js ${QDX_WEB_SOURCE}/viewer.css ${QDX_WEB_SOURCE}/favicon.svg ${QDX_VIEWER_LIBRARY}/openseadragon.min.js
    COMMENT "Copying the viewer's files to ${QDX_WEB_FOLDER}")
  add_custom_target(qdx_web ALL DEPENDS ${QDX_WEB_OUTPUTS})
  add_dependencies(qdx qdx_web)
  install(DIRECTORY ${QDX_WEB_FOLDER}/ DESTINATION share/qdx/web)
endif()
