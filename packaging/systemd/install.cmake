install(FILES
  ${CMAKE_CURRENT_LIST_DIR}/harvester-nightly.service
  ${CMAKE_CURRENT_LIST_DIR}/harvester-nightly.timer
  ${CMAKE_CURRENT_LIST_DIR}/harvester.conf
  ${CMAKE_CURRENT_LIST_DIR}/keywords.txt
  DESTINATION share/doc/harvester/examples/systemd)
