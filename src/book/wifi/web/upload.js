'use strict';

(function () {
  var zh = document.documentElement.lang !== 'en';
  var texts = zh ? {
    title: 'WiFi 传书',
    types: '支持的书籍格式：',
    pick: '选择文件',
    upload: '上传',
    uploading: '上传中…',
    done: '完成',
    failed: '失败'
  } : {
    title: 'WiFi Transfer',
    types: 'Supported book formats:',
    pick: 'Choose files',
    upload: 'Upload',
    uploading: 'Uploading…',
    done: 'Done',
    failed: 'Failed'
  };

  var form = document.getElementById('upload-form');
  var input = document.getElementById('file-input');
  var button = document.getElementById('upload-button');
  var results = document.getElementById('results');

  document.title = texts.title;
  document.getElementById('title').textContent = texts.title;
  document.getElementById('types-label').textContent = texts.types;
  document.getElementById('pick-label').textContent = texts.pick;
  button.textContent = texts.upload;

  input.addEventListener('change', function () {
    button.disabled = input.files.length === 0;
  });

  function addRow(name) {
    var row = document.createElement('li');
    var label = document.createElement('span');
    label.className = 'name';
    label.textContent = name;
    var state = document.createElement('span');
    state.className = 'state';
    state.textContent = texts.uploading;
    row.appendChild(label);
    row.appendChild(state);
    results.appendChild(row);
    return row;
  }

  function finish(row, ok, message) {
    row.classList.add(ok ? 'ok' : 'error');
    row.querySelector('.state').textContent = ok ? texts.done : texts.failed + ': ' + message;
  }

  // One request per file, one after another: each answer tells how that file's import went.
  function uploadOne(file) {
    var row = addRow(file.name);
    var data = new FormData();
    data.append('file', file, file.name);
    return fetch('api/upload', { method: 'POST', body: data })
      .then(function (response) {
        return response.json().catch(function () { return { error: response.status + ' ' + response.statusText }; });
      })
      .then(function (reply) {
        if (reply && reply.msg === 'ok') finish(row, true);
        else finish(row, false, reply && reply.error ? reply.error : '?');
      })
      .catch(function (error) { finish(row, false, String(error)); });
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    var files = Array.prototype.slice.call(input.files);
    button.disabled = true;
    var chain = Promise.resolve();
    files.forEach(function (file) {
      chain = chain.then(function () { return uploadOne(file); });
    });
    chain.then(function () {
      form.reset();
      button.disabled = true;
    });
  });
})();
