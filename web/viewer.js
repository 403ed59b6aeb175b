// The viewer page of qdx serve: the file's IIIF image service in the viewer
// library, drawn on a canvas so that transparency shows the checkerboard
// laid under the image; smoothed below 1:1, its pixels sharp squares past
// it; the file's own level being shown named in the status line and the
// table of levels.
(function () {
  'use strict';
  var view = document.getElementById('view');
  var levels = Number(view.dataset.levels);
  var viewer = OpenSeadragon({
    element: view,
    tileSources: view.dataset.info,
    prefixUrl: '/-/static/openseadragon/images/',
    drawer: 'canvas',
    imageSmoothingEnabled: true,
    // Tiles are drawn each at its place: composited at 1:1 and scaled up
    // together, as the library does past 1:1 against seams, they come out
    // smoothed whatever the setting.
    smoothTileEdgesMinZoom: Infinity,
    showNavigator: true,
    navigatorId: 'navigator',
    toolbar: 'controls',
    showRotationControl: false,
    gestureSettingsMouse: { clickToZoom: false },
    crossOriginPolicy: false,
    maxZoomPixelRatio: 16,
    animationTime: 0.4
  });

  // The checkerboard: under the image's place on screen alone, below the
  // drawer's canvas, which is transparent where the image is.
  var checker = document.createElement('div');
  checker.className = 'checker';
  viewer.canvas.insertBefore(checker, viewer.canvas.firstChild);

  var levelText = document.getElementById('level');
  var zoomText = document.getElementById('zoom');
  var shownRow = null;
  var smooth = true;

  // The file level whose pixels are nearest the screen's at this zoom: level
  // L holds the image halved L times.
  function shownLevel(imageZoom) {
    return Math.min(levels - 1, Math.max(0, Math.floor(-Math.log2(imageZoom))));
  }

  function update() {
    var item = viewer.world.getItemAt(0);
    if (!item) return;
    var box = viewer.viewport.viewportToViewerElementRectangle(item.getBounds(true));
    checker.style.left = box.x + 'px';
    checker.style.top = box.y + 'px';
    checker.style.width = box.width + 'px';
    checker.style.height = box.height + 'px';
    var imageZoom = viewer.viewport.viewportToImageZoom(viewer.viewport.getZoom(true));
    var sharp = imageZoom * (window.devicePixelRatio || 1) >= 1;
    if (sharp === smooth) {
      smooth = !sharp;
      viewer.drawer.setImageSmoothingEnabled(smooth);
    }
    var level = shownLevel(imageZoom);
    levelText.textContent = String(level);
    zoomText.textContent = (imageZoom * 100).toFixed(imageZoom < 0.1 ? 1 : 0) + '%';
    var row = document.getElementById('level-' + level);
    if (row !== shownRow) {
      if (shownRow) shownRow.classList.remove('shown');
      if (row) row.classList.add('shown');
      shownRow = row;
    }
  }

  viewer.addHandler('open', update);
  viewer.addHandler('update-viewport', update);
  viewer.addHandler('resize', update);

  // Lets a test drive the viewer and ask whether every visible tile is drawn.
  window.qdxViewer = viewer;
  window.qdxFullyLoaded = function () {
    var item = viewer.world.getItemAt(0);
    return Boolean(item) && item.getFullyLoaded() && !viewer.world.needsDraw();
  };
}());
