// The viewer page of qdx serve: the file's Deep Zoom pyramid in the viewer
// library, with its navigator and the level and zoom being shown.
(function () {
  'use strict';
  var view = document.getElementById('view');
  var top = Number(view.dataset.top);
  var viewer = OpenSeadragon({
    element: view,
    tileSources: view.dataset.descriptor,
    prefixUrl: '/static/openseadragon/images/',
    showNavigator: true,
    navigatorId: 'navigator',
    toolbar: 'controls',
    showRotationControl: false,
    gestureSettingsMouse: { clickToZoom: false },
    crossOriginPolicy: false,
    maxZoomPixelRatio: 8,
    animationTime: 0.4
  });

  var levelText = document.getElementById('level');
  var zoomText = document.getElementById('zoom');

  // The level whose pixels are nearest the screen's at this zoom: as many
  // halvings below the top as the image is shrunk.
  function shownLevel(imageZoom) {
    var halvings = Math.max(0, Math.floor(-Math.log2(imageZoom)));
    return Math.max(0, top - halvings);
  }

  function describe(level) {
    var halved = top - level;
    return halved < 7 ? level + ' (file level ' + halved + ')'
                      : level + ' (file level 6, halved ' + (halved - 6) + ' more)';
  }

  function update() {
    if (!viewer.world.getItemCount()) return;
    var imageZoom = viewer.viewport.viewportToImageZoom(viewer.viewport.getZoom(true));
    levelText.textContent = describe(shownLevel(imageZoom));
    zoomText.textContent = (imageZoom * 100).toFixed(imageZoom < 0.1 ? 1 : 0) + '%';
  }

  viewer.addHandler('open', update);
  viewer.addHandler('animation', update);
  viewer.addHandler('animation-finish', update);
  viewer.addHandler('resize', update);

  // Lets a test drive the viewer and ask whether every visible tile is drawn.
  window.qdxViewer = viewer;
  window.qdxFullyLoaded = function () {
    var item = viewer.world.getItemAt(0);
    return Boolean(item) && item.getFullyLoaded() && !viewer.world.needsDraw();
  };
}());
